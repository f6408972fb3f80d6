// The other process of the transport's two-process tests: an endpoint that
// connects to one server and prints what its observer is told, one line
// each, flushed at once:
//   connected <peer> | disconnected <peer> | message <sender type> <json>
//
//   ipc-test-peer <own name> <installation id> <peer name> [options]
//     --send <json>      sent to the peer once connected (repeatable, in order)
//     --expect <n>       ends after n messages
//     --refuse-server    the peer check refuses every server
//
// Ends with 0 after the expected messages or a disconnection, with 1 when
// neither came within 20 s.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <QThread>

#include "common/application/session_id.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "ipcqt/proxy_controller.h"

namespace {

class Reporter : public interprocess::IIpcControllerClient {
public:
    Reporter(common::ITaskScheduler& scheduler, std::vector<std::string> toSend, int expected)
        : scheduler_(scheduler), toSend_(std::move(toSend)), expected_(expected)
    {
    }

    void setController(interprocess::IIpcController* controller) { controller_ = controller; }

    void onIpcClientConnected(std::string const& peer) override
    {
        std::cout << "connected " << peer << std::endl;
        for (auto const& json : toSend_)
            controller_->send(common::FromString(peer), json);
    }
    void onIpcClientDisconnected(std::string const& peer) override
    {
        std::cout << "disconnected " << peer << std::endl;
        scheduler_.quit(0);
    }
    void onIpcClientMessageReceived(common::ApplicationType const& from, std::string const& json) override
    {
        std::cout << "message " << static_cast<int>(from) << " " << json << std::endl;
        if (++received_ == expected_)
            scheduler_.quit(0);
    }

private:
    common::ITaskScheduler& scheduler_;
    interprocess::IIpcController* controller_ = nullptr;
    std::vector<std::string> toSend_;
    int expected_;
    int received_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    std::vector<std::string> toSend;
    int expected = -1;
    bool refuseServer = false;
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--send" && i + 1 < argc)
            toSend.emplace_back(argv[++i]);
        else if (option == "--expect" && i + 1 < argc)
            expected = std::atoi(argv[++i]);
        else if (option == "--refuse-server")
            refuseServer = true;
        else
            return 2;
    }

    auto scheduler = common::TaskScheduler::create(std::chrono::milliseconds(10), common::SessionId(),
                                                   common::ILogger::create("TaskScheduler"));
    QThread qtThread;
    qtThread.start();
    int code = 1;
    {
        Reporter reporter(*scheduler, toSend, expected);
        common::util::LocalPeerCheck check = common::util::isTrustedLocalPeer;
        if (refuseServer)
            check = [](int) { return false; };
        ProxyController controller(argv[1], argv[2], scheduler->getTaskQueue("IpcController"), &qtThread,
                                   std::move(check));
        reporter.setController(&controller);
        controller.addObserver(&reporter);
        controller.connectToService(argv[3]);

        auto timeout = scheduler->getTaskQueue("Timeout");
        timeout->push([&](bool&, std::size_t) { scheduler->quit(1); }, std::chrono::seconds(20));
        code = scheduler->run({});
        timeout->finish(common::EMPTY_TASK, true);
        controller.removeObserver(&reporter);
        controller.disconnectAndStop();
    }
    qtThread.quit();
    qtThread.wait();
    return code;
}
