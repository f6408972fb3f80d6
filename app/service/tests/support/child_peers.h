#pragma once
// The service's interprocess server on the real transport, and test-side
// clients in the roles of the service's child processes ("AttendedUi",
// "RemoteControl") that record what reaches them.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "interprocess/messages/ipcmessages.h"
#include "network_client_test.h"

namespace servicetest {

// What a child process's endpoint hears: the messages, and the service
// server's own notifications about its peers ("connected <peer>",
// "disconnected <peer>").
class PeerRecorder final : public interprocess::IIpcControllerClient {
public:
    void onIpcServerListening(std::string const&) override { listening = true; }
    void onIpcClientConnected(std::string const& peer) override { events.push_back("connected " + peer); }
    void onIpcClientDisconnected(std::string const& peer) override { events.push_back("disconnected " + peer); }
    void onIpcClientMessageReceived(common::ApplicationType const&, std::string const& json) override
    {
        messages.push_back(interprocess::ipcmessages::IpcMessage::FromString(json));
    }

    bool has(std::string const& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }

    // The records of type R received so far, in order.
    template <class R>
    std::vector<R> received() const
    {
        std::vector<R> found;
        for (auto const& message : messages)
            if (auto const* record = message.get<R>())
                found.push_back(*record);
        return found;
    }

    bool listening = false;
    std::vector<std::string> events;
    std::vector<interprocess::ipcmessages::IpcMessage> messages;
};

class ChildPeersTest : public NetworkClientTest {
protected:
    static constexpr char kInstallation[] = "inst-1";

    // A child process's endpoint and what it heard.
    struct Child {
        PeerRecorder heard;
        std::unique_ptr<interprocess::IIpcController> endpoint;
    };

    ChildPeersTest()
    {
        std::filesystem::create_directories(root / "var/tmp");
        server->addObserver(&serverEvents);
        server->startServer();
    }

    ~ChildPeersTest() override
    {
        for (auto& child : children)
            child->endpoint->disconnectAndStop();
        children.clear();
        server->removeObserver(&serverEvents);
        server->disconnectAndStop();
    }

    void SetUp() override
    {
        NetworkClientTest::SetUp();
        ASSERT_TRUE(runUntil([&] { return serverEvents.listening; }));
    }

    // A child process's endpoint in `role`, connected to the service.
    Child& connectChild(common::ApplicationType role)
    {
        const auto name = common::ToString(role);
        auto child = std::make_unique<Child>();
        child->endpoint = interprocess::createIpcController(*platform, name, kInstallation,
                                                            scheduler->getTaskQueue("IpcController"));
        child->endpoint->addObserver(&child->heard);
        child->endpoint->connectToService("Attended");
        children.push_back(std::move(child));
        EXPECT_TRUE(runUntil([&] { return serverEvents.has("connected " + name); }));
        return *children.back();
    }

    // A child's message to the service, handled once the service heard it.
    void sendFrom(Child& child, interprocess::ipcmessages::IpcMessage const& message)
    {
        const auto before = serverEvents.messages.size();
        child.endpoint->send(common::ApplicationType::Attended, message.ToString());
        EXPECT_TRUE(runUntil([&] { return serverEvents.messages.size() > before; }));
    }

    std::unique_ptr<interprocess::IIpcController> server = interprocess::createIpcController(
        *platform, "Attended", kInstallation, scheduler->getTaskQueue("IpcController"));
    PeerRecorder serverEvents;
    std::vector<std::unique_ptr<Child>> children;
};

} // namespace servicetest
