/*
 * Runs the application handler's start-up inside the test process against a temporary system root.
 * The fixture prepares that root and its console user, writes an executable script where the
 * bundle's program is expected, and points launchctl at the recorder through environment
 * variables. A test installs an AppScript through installApplication, so the factory builds a
 * ScriptedApplication that reports back into it. It then calls start or makeHandler, whose handler
 * gets the bundle, the live canBecomeRoot answer and the FakeAuthoriser. Afterwards the test reads
 * the recorded launchctl calls and the written plists and params files.
 */
#pragma once
// A service start-up inside this test process: a temporary system root with
// a bundle, its working folder and a console user, launchctl replaced by the
// recorder, and the start-up's seams (becoming root, the administrator
// prompt) in the test's hands.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "application/application_handler.h"
#include "application/iapplication.h"
#include "connection/iconnection_controller.h"
#include "service-runtime/params/json_params.h"
#include "fixtures/child_process.h"
#include "logcapture/log_capture.h"
#include "fixtures/temp_dir.h"
#include "launchd/job.h"
#include "osapi/authorization.h"
#include "osapi/desktop_session.h"
#include "osapi/main_bundle.h"
#include "service_root.h"

namespace handler_test {

namespace fs = std::filesystem;

// Answers the administrator prompt as told and remembers what it was asked to run.
class FakeAuthoriser final : public osapi::IAuthoriser {
public:
    // Records each prompt request and returns whatever status was set beforehand. A test can thus
    // script acceptance, cancellation or denial, then check exactly which tool and arguments the
    // handler asked to elevate. The run options are not looked at.
    int executeWithPrivileges(fs::path const& tool, std::vector<std::string> const& arguments,
                              osapi::PrivilegedRunOptions const&) override
    {
        calls.push_back({tool, arguments});
        return status;
    }

    struct Call {
        fs::path tool;
        std::vector<std::string> arguments;
    };
    std::vector<Call> calls;
    // Defaults to success; a test sets one of the other osapi authorization codes before a start
    // to reach the failure branches.
    int status = osapi::kAuthorizationSuccess;
};

// An application the test steers: what init() answers, what happens in it,
// and what it asks for when it ends.
struct AppScript {
    bool initResult = true;
    bool uninstall = false;
    bool cleanup = false;
    // Called inside init() with the application's scheduler, letting a test queue work or check
    // state while the application is being initialised.
    std::function<void(common::ITaskScheduler&)> onInit;
    // Filled in by the application.
    bool created = false;
    // These two are set by the factory delegate rather than the application: whether the handler
    // passed a safe store and a connection controller.
    bool hadSafeStore = false;
    bool hadController = false;
    bool destroyed = false;
};

class ScriptedApplication final : public common::Application {
public:
    ScriptedApplication(std::vector<std::string> const& arguments, common::ITaskScheduler& scheduler,
                        common::IParams& parameters, AppScript& script)
        : Application(arguments, parameters), scheduler_(scheduler), script_(script)
    {
        script_.created = true;
    }
    ~ScriptedApplication() override { script_.destroyed = true; }

    bool init() override
    {
        // The uninstall and cleanup requests are set before onInit runs, so a callback already
        // sees them. They are also set before the result is returned, so a failed init still
        // carries them.
        setUninstallNeeded(script_.uninstall);
        setCleanupNeeded(script_.cleanup);
        if (script_.onInit)
            script_.onInit(scheduler_);
        return script_.initResult;
    }

private:
    common::ITaskScheduler& scheduler_;
    AppScript& script_;
};

class HandlerTest : public ::testing::Test {
protected:
    HandlerTest()
    {
        // prepare lays out the system root and picks the console user whose LaunchAgents folder
        // receives agent plists.
        const auto console = service_root::prepare(root.path());
        consoleUser = console.user;
        agentFolder = console.agentFolder;
        fs::create_directories(program.parent_path());
        // The program has to exist on disk and be executable, because the tests compare against
        // its canonical path; the shell header makes it a runnable file.
        fixtures::writeFile(program, "#!/bin/sh\n");
        ::chmod(program.c_str(), 0755);
    }

    ~HandlerTest() override
    {
        // extendedCreateDelegate is static and shared by every test, and its lambda holds a
        // reference to this test's AppScript, so it is cleared before that script goes away.
        common::IApplication::extendedCreateDelegate = nullptr;
        std::error_code ignored;
        // Returns to the folder recorded at construction in case a start changed the working
        // folder; the error_code overload keeps a failure from throwing out of the destructor.
        fs::current_path(startFolder, ignored);
    }

    common::ApplicationHandler::Options options()
    {
        // The lambda reads canBecomeRoot at call time, so a test may change it after construction
        // and before start.
        return {bundle.get(), [this] { return canBecomeRoot; }, &authoriser};
    }

    std::unique_ptr<common::ApplicationHandler>
    makeHandler(std::vector<std::string> tokens, common::ApplicationType type = common::ApplicationType::Attended)
    {
        // The program path goes first, as argv[0] would, so the tokens a test passes are only the
        // arguments.
        tokens.insert(tokens.begin(), program.string());
        return std::make_unique<common::ApplicationHandler>(tokens, type, options());
    }

    int start(std::vector<std::string> tokens, common::ApplicationType type = common::ApplicationType::Attended)
    {
        // The handler lives only for this one call: its exit code is returned and the handler is
        // destroyed before the test inspects files.
        return makeHandler(std::move(tokens), type)->startApplication(work / "appdata/HelmoraRemoteSupport.log");
    }

    // Installs a factory making a ScriptedApplication that follows `script`.
    void installApplication(AppScript& script)
    {
        // script is captured by reference, so the AppScript must outlive every start that may
        // create an application.
        common::IApplication::extendedCreateDelegate =
            [&script](
                std::vector<std::string> const& arguments, common::ITaskScheduler& scheduler,
                common::IParams& parameters, QtCorePlatform*, common::ISafeStore* safeStore,
                std::unique_ptr<common::IConnectionController> controller) -> std::unique_ptr<common::IApplication> {
            script.hadSafeStore = safeStore != nullptr;
            script.hadController = controller != nullptr;
            return std::make_unique<ScriptedApplication>(arguments, scheduler, parameters, script);
        };
    }

    // The recorded launchctl calls, each as its arguments.
    std::vector<std::vector<std::string>> launchctlCalls() const { return service_root::launchctlCalls(record); }

    static std::string valueIn(fs::path const& file, std::string const& key)
    {
        // A missing key comes back as "<absent>", so a test can tell an absent key from an empty
        // value.
        return common::JsonFileParams(file, common::IParams::AccessLevel::ReadOnly).getValue(key, "<absent>");
    }

    // The console user's agents live in launchd's gui domain, named by that user's uid.
    std::string agentDomain() const { return "gui/" + std::to_string(consoleUser.uid); }
    fs::path daemonPlist(std::string const& name) const
    {
        return root / "Library/LaunchDaemons" / ("com.brivant.remotesupport.daemon." + name + ".plist");
    }
    fs::path agentPlist(std::string const& name) const
    {
        return agentFolder / ("com.brivant.remotesupport.agent." + name + ".plist");
    }
    // The program and arguments a registration gives launchd.
    static std::vector<std::string> jobArguments(fs::path const& plist)
    {
        return launchd::readJobFile(plist).job.arguments;
    }

    // Taken when the fixture is built, before any handler can change the working folder.
    const fs::path startFolder = fs::current_path();
    fixtures::LogCapture log;
    fixtures::TempDir root;
    // Members are initialised in declaration order, so root is constructed before these
    // environment settings and paths read root's path.
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::ScopedEnv launchctlEnv{"HELMORA_LAUNCHCTL", LAUNCHCTL_RECORDER_PATH};
    const fs::path record = root / "launchctl.record";
    fixtures::ScopedEnv recordEnv{"HELMORA_LAUNCHCTL_RECORD", record.string()};
    const fs::path work = root / "Applications";
    const fs::path program = work / "Helmora.app/Contents/MacOS/HelmoraRemoteSupport";
    // Computed during member initialisation, from the path alone, before the constructor body
    // writes the program file.
    std::unique_ptr<osapi::IMainBundle> bundle = osapi::bundleOfExecutable(program);
    FakeAuthoriser authoriser;
    bool canBecomeRoot = true;
    osapi::ConsoleUser consoleUser;
    fs::path agentFolder;
};

} // namespace handler_test
