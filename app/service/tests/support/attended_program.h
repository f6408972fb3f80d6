#pragma once
// The attended service as the real program in a bundle inside a temporary
// system root, with the local backend's session it joins by PIN, and
// stand-ins for its child processes that speak to it over the real
// interprocess transport. The end-to-end tests of the service derive from
// AttendedProgramTest and choose the launchctl the service drives.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend-session/session_backend.h"
#include "backend-session/technician_messages.h"
#include "backend/server.h"
#include "common/events/event_bus.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fixtures/child_process.h"
#include "fixtures/console_user.h"
#include "fixtures/records.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "interprocess/messages/ipcmessages.h"
#include "osapi/desktop_session.h"
#include "qtplatform/qt_core_platform.h"
#include "service-runtime/params/json_params.h"
#include "session_controller_fakes.h"
#include "shared_pki.h"

namespace servicetest {

// A child process of the service as far as the service can tell: it
// connects under its role's name, tries again until the server is there,
// and keeps what it receives.
class FakeChild final : public interprocess::IIpcControllerClient {
public:
    FakeChild(QtCorePlatform const& platform, common::ITaskScheduler& scheduler, common::ApplicationType role,
              std::string const& installationId)
        : controller_(interprocess::createIpcController(platform, common::ToString(role), installationId,
                                                        scheduler.getTaskQueue("Ipc" + common::ToString(role)))),
          retry_(scheduler.getTaskQueue("Retry" + common::ToString(role)))
    {
        controller_->addObserver(this);
        controller_->connectToService(common::ToString(common::ApplicationType::Attended));
    }
    ~FakeChild() override
    {
        retrying_ = false;
        // A retry still waiting would otherwise run as its queue goes.
        retry_->finish(common::EMPTY_TASK, true);
        controller_->removeObserver(this);
        controller_->disconnectAndStop();
    }

    void onIpcClientConnected(std::string const&) override { connected = true; }
    void onIpcClientDisconnected(std::string const&) override
    {
        using namespace std::chrono_literals;
        connected = false;
        if (retrying_)
            retry_->push([this](bool&, std::size_t) { controller_->connectToService("Attended"); }, 200ms);
    }
    void onIpcClientMessageReceived(common::ApplicationType const&, std::string const& json) override
    {
        received.push_back(interprocess::ipcmessages::IpcMessage::FromString(json));
    }

    void send(interprocess::ipcmessages::IpcMessage const& message)
    {
        controller_->send(common::ApplicationType::Attended, message.ToString());
    }
    void stopRetrying() { retrying_ = false; }

    template <class T>
    std::vector<T> all() const
    {
        return fixtures::recordsOf<T>(received);
    }

    bool connected = false;
    std::vector<interprocess::ipcmessages::IpcMessage> received;

private:
    bool retrying_ = true;
    // The endpoint outlives the queue whose retries reach it.
    std::unique_ptr<interprocess::IIpcController> controller_;
    std::unique_ptr<common::ITaskQueue> retry_;
};

class AttendedProgramTest : public ::testing::Test {
protected:
    AttendedProgramTest()
    {
        namespace fs = std::filesystem;
        // A console user that is not root, as a customer's would be.
        const auto prepared = fixtures::prepareSystemRoot(root.path());
        consoleUser = prepared.console.account;
        consoleHome = prepared.consoleHome;
        fs::create_directories(macos);
        fixtures::copyProgram(SERVICE_PATH, macos / "HelmoraRemoteSupport");
        fixtures::copyProgram(LOGGER_PROCESS_PATH, macos / "HelmoraRemoteSupportLoggerProcess");
        fixtures::copyProgram(CRASHPAD_HANDLER_PATH, macos / "crashpad_handler");
    }

    ~AttendedProgramTest() override
    {
        window.reset();
        platform.reset();
    }

    void SetUp() override
    {
        ASSERT_NE(sharedPki(), nullptr);
        ASSERT_TRUE(server.start());
    }

    std::unique_ptr<fixtures::ChildProcess> launch(std::vector<std::string> tokens, std::string const& output)
    {
        tokens.insert(tokens.begin(), (macos / "HelmoraRemoteSupport").string());
        return std::make_unique<fixtures::ChildProcess>(tokens, root / output);
    }

    // launchd's first start, which registers the program and ends; the
    // installation id it made, empty when it failed.
    std::string registerProgram()
    {
        using namespace std::chrono_literals;
        if (launch({"-CompanyId", "acme"}, "registration")->wait(30s).value_or(-1) != 0)
            return {};
        return common::JsonFileParams(work / "mandatory.json", common::IParams::AccessLevel::ReadOnly)
            .getValue("InstallationId", {});
    }
    // launchd's second start, which joins the backend's session by its PIN.
    std::unique_ptr<fixtures::ChildProcess> launchJoining(std::string const& installationId)
    {
        return launch({"-RegisteredProcess", "-InstallationId", installationId, "-PinCode", session.pinCode(),
                       "-WebsiteUrl", session.websiteUrl()},
                      "service");
    }

    bool runUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        return fixtures::runTasksUntil(*scheduler, done, timeout);
    }
    // Two minutes: a service under the sanitizers on a loaded machine takes
    // seconds for each launchctl call before it joins.
    bool backendGot(std::string const& name)
    {
        using namespace std::chrono_literals;
        return runUntil([&] { return session.messages().waitFor(backend::named(name), 0ms).has_value(); }, 120s);
    }

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::NoProxyEnv noProxy;
    fixtures::ScopedEnv extraCa{"HELMORA_EXTRA_CA_FILE", sharedPki() ? sharedPki()->caFile.string() : ""};
    fixtures::ScopedEnv loggerTimings{"HELMORA_LOGGER_TIMINGS", "batch=500,flushDeadline=3000,updaterWaitAtFlush=100"};
    // The console user (osapi/desktop_session.h) and its home under the root.
    osapi::ConsoleUser consoleUser;
    std::filesystem::path consoleHome;
    const std::filesystem::path work = root / "Applications";
    const std::filesystem::path bundle = work / "Helmora.app";
    const std::filesystem::path macos = bundle / "Contents/MacOS";

    backend::Server server{{.tls = sharedPki() ? std::optional(sharedPki()->server) : std::nullopt}};
    // A PIN no time stamp or process id can hold by chance.
    backend::SessionBackend session{server, {.pinCode = "PIN-7Q4X9Z"}};

    common::events::EventBus bus;
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        std::chrono::milliseconds(10), common::SessionId(), common::ILogger::create("TaskScheduler"),
        {.clock = nullptr, .desktopSession = std::make_shared<FakeDesktopSession>(), .eventBus = &bus});
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), nullptr);
    std::unique_ptr<FakeChild> window;
};

} // namespace servicetest
