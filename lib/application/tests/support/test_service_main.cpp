// A service role for the start-up's end-to-end tests. Its main does what a
// service role's main does; its application
//  - fails init() when the parameter "TestInitResult" is "0", asking (as an
//    application whose init failed does) for uninstall and clean-up;
//  - appends what happens to "test-app.events" in the working folder:
//    "init", "parts <safe store> <controller>" (1 when it got one),
//    "safestore 1" when a value went into the safe store and back,
//    "quit <code>", "destroyed" (also logged, by the logger "TestApplication");
//  - quits when "test-app.command" appears in the working folder, holding
//    "quit <code> [uninstall] [cleanup]".
//
// Seams, from the environment:
//   HELMORA_TEST_ROOT_SWITCH=ok|fail          becoming root succeeds (without
//                                             trying) or fails
//   HELMORA_TEST_AUTHORISER=accept|deny|cancel the administrator prompt; accept
//                                             runs the program as if it were root
//   HELMORA_TEST_ROLE=Unattended              the role (else Attended)
#include <openssl/ssl.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "application/application_handler.h"
#include "application/iapplication.h"
#include "service-runtime/roles/role_entry.h"
#include "service-runtime/roles/stop_reason.h"
#include "connection/iconnection_controller.h"
#include "common/logging/ilogger.h"
#include "common/logging/spdlog_log_manager.h"
#include "service-runtime/params/iparams.h"
#include "service-runtime/safestore/safe_store.h"
#include "common/taskscheduler/itask_scheduler.h"
#include "common/util/application_paths.h"
#include "osapi/authorization.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void record(std::string const& line)
{
    std::ofstream(fs::path(common::util::getWorkingPath()) / "test-app.events", std::ios::app) << line << "\n";
}

class TestApplication final : public common::Application {
public:
    TestApplication(std::vector<std::string> const& arguments, common::ITaskScheduler& scheduler,
                    common::IParams& parameters, common::ISafeStore* safeStore,
                    std::unique_ptr<common::IConnectionController> connectionController)
        : Application(arguments, parameters),
          scheduler_(scheduler),
          queue_(scheduler.getTaskQueue("TestApplication")),
          safeStore_(safeStore),
          connectionController_(std::move(connectionController))
    {
    }

    ~TestApplication() override
    {
        queue_->finish(common::EMPTY_TASK, true);
        record("destroyed");
        logger_.info("destroyed");
    }

    bool init() override
    {
        record("init");
        record("parts " + std::to_string(safeStore_ != nullptr) + " " +
               std::to_string(connectionController_ != nullptr));
        // The safe store keeps its content in the parameters.
        const bool stored = safeStore_ && safeStore_->setValue("TestSecret", "kept", false) &&
                            safeStore_->getValue("TestSecret", {}) == "kept";
        record(std::string("safestore ") + (stored ? "1" : "0"));
        if (parameters().getValue("TestInitResult", "1") == "0") {
            const common::AttendedStopReason reason(common::AttendedStopReasonType::InitFailed);
            setUninstallNeeded(reason.uninstallNeeded());
            setCleanupNeeded(reason.cleanupNeeded());
            return false;
        }
        queue_->push([this](bool& again, std::size_t) { again = !readCommand(); }, 20ms);
        return true;
    }

    void quit() override { scheduler_.quit(exitCode_); }

private:
    // True once a command was obeyed.
    bool readCommand()
    {
        const auto file = fs::path(common::util::getWorkingPath()) / "test-app.command";
        std::ifstream in(file);
        std::string verb;
        if (!(in >> verb >> exitCode_) || verb != "quit")
            return false;
        for (std::string flag; in >> flag;) {
            setUninstallNeeded(uninstallNeeded() || flag == "uninstall");
            setCleanupNeeded(cleanupNeeded() || flag == "cleanup");
        }
        fs::remove(file);
        record("quit " + std::to_string(exitCode_));
        quit();
        return true;
    }

    common::FmtLogger logger_{"TestApplication"};
    common::ITaskScheduler& scheduler_;
    std::unique_ptr<common::ITaskQueue> queue_;
    common::ISafeStore* safeStore_;
    std::unique_ptr<common::IConnectionController> connectionController_;
    int exitCode_ = 0;
};

class TestAuthoriser final : public osapi::IAuthoriser {
public:
    explicit TestAuthoriser(std::string answer) : answer_(std::move(answer)) {}

    int executeWithPrivileges(fs::path const& tool, std::vector<std::string> const& arguments,
                              osapi::PrivilegedRunOptions const&) override
    {
        if (answer_ == "deny")
            return osapi::kAuthorizationDenied;
        if (answer_ == "cancel")
            return osapi::kAuthorizationCanceled;
        // The elevated copy is root, whoever runs the tests.
        ::setenv("HELMORA_TEST_ROOT_SWITCH", "ok", 1);
        ::unsetenv("HELMORA_TEST_AUTHORISER");
        return osapi::createAuthoriser({true, {}, {}, {}})->executeWithPrivileges(tool, arguments);
    }

private:
    std::string answer_;
};

void ignoreTermination(int) {}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

int TestServiceMain(std::vector<std::string> const& arguments)
{
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGTERM, ignoreTermination);
    OPENSSL_init_ssl(0, nullptr);

    common::IApplication::extendedCreateDelegate =
        [](std::vector<std::string> const& arguments, common::ITaskScheduler& scheduler, common::IParams& parameters,
           QtCorePlatform*, common::ISafeStore* safeStore,
           std::unique_ptr<common::IConnectionController> connectionController)
        -> std::unique_ptr<common::IApplication> {
        return std::make_unique<TestApplication>(arguments, scheduler, parameters, safeStore,
                                                 std::move(connectionController));
    };

    const bool unattended = environment("HELMORA_TEST_ROLE") == "Unattended";
    const auto type = unattended ? common::ApplicationType::Unattended : common::ApplicationType::Attended;
    const auto executable = common::util::getExecutablePathAndFilename().string();
    const auto logFile = common::defaultFileLogSinkPath(executable, ".log");
    common::ILogManager::setSingletonInstance(common::SpdlogLogManager::create(
        unattended ? "Unattended" : "Attended", executable, type, common::defaultSpdlogSinkFactories(logFile)));

    std::unique_ptr<TestAuthoriser> authoriser;
    common::ApplicationHandler::Options options;
    if (const auto rootSwitch = environment("HELMORA_TEST_ROOT_SWITCH"); !rootSwitch.empty())
        options.switchToRoot = [rootSwitch] { return rootSwitch == "ok"; };
    if (const auto answer = environment("HELMORA_TEST_AUTHORISER"); !answer.empty()) {
        authoriser = std::make_unique<TestAuthoriser>(answer);
        options.authoriser = authoriser.get();
    }

    common::ApplicationHandler handler(arguments, type, options);
    return handler.startApplication(logFile);
}

} // namespace

HELMORA_ROLE_ENTRY(TestServiceEntry, TestServiceMain)

int main(int argc, char** argv)
{
    return TestServiceEntry(argc, argv);
}
