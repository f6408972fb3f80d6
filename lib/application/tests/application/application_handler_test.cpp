// The service start-up inside this process: the parameters it builds, the
// first-run file, and the registered start up to its shutdown.
#include <algorithm>
#include <cctype>

#include "common/events/events.h"
#include "common/events/ievent_bus.h"
#include "service-runtime/params/secret_params_file.h"
#include "service-runtime/processmutex/process_mutex.h"
#include "common/taskscheduler/itask_scheduler.h"
#include "handler_fixture.h"
#include "input/runtime/logger.h"

using namespace handler_test;
using common::ApplicationType;
using AccessLevel = common::IParams::AccessLevel;

namespace {

// True only for exactly length characters, each alphanumeric; the unsigned char parameter keeps
// std::isalnum defined for bytes above 127.
bool isIdOfLength(std::string const& id, std::size_t length)
{
    return id.size() == length &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

} // namespace

// Runs the handler twice with the same tokens. The first start must create mandatory.json,
// readable and writable only by its owner, with lasting keys but none of the per-start ones. The
// second start must leave the file's bytes untouched and reuse its InstallationId and Salt.
TEST_F(HandlerTest, TheFirstRunWritesMandatoryJsonOnceWithoutTransientKeys)
{
    const std::vector<std::string> tokens{"-CompanyId", "acme",        "-SessionId", "42",    "-ParentProcessId", "1",
                                          "-PinCode",   "1234",        "-LogLevel",  "1",     "-RegisteredProcess",
                                          "-UserMode",  "-ForceInstall", "-VideoSettings", "{}"};
    makeHandler(tokens);
    const auto mandatory = work / "mandatory.json";
    ASSERT_TRUE(fs::exists(mandatory));
    // Masking with perms::all drops any bits outside the permission range, so only the mode bits
    // 0600 are compared.
    EXPECT_EQ(fs::status(mandatory).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    common::JsonFileParams written(mandatory, AccessLevel::ReadOnly);
    EXPECT_EQ(written.getValue("WorkFolder", {}), work.string());
    EXPECT_EQ(written.getValue("ApplicationType", {}), "1");
    EXPECT_EQ(written.getValue("CompanyId", {}), "acme");
    EXPECT_EQ(written.getValue("LogLevel", {}), "1");
    // The streamed value prints the actual id when the length or character check fails.
    EXPECT_TRUE(isIdOfLength(written.getValue("InstallationId", {}), 10)) << written.getValue("InstallationId", {});
    EXPECT_TRUE(isIdOfLength(written.getValue("Salt", {}), 16)) << "a new salt";
    EXPECT_TRUE(written.hasValue("Lang"));
    // Each key is checked on its own, so a failure names the transient key that leaked into the
    // file.
    for (const char* transient : {"SessionId", "ParentProcessId", "PinCode", "RegisteredProcess", "UserMode",
                                  "ForceInstall", "VideoSettings", "SessionType", "regsvc"})
        EXPECT_FALSE(written.hasValue(transient)) << transient;
    EXPECT_TRUE(log.has("ApplicationHandler", "info", "New installationId " + written.getValue("InstallationId", {})));

    // Later starts find the file and leave it alone.
    const auto content = fixtures::readFile(mandatory);
    auto again = makeHandler(tokens);
    EXPECT_EQ(fixtures::readFile(mandatory), content);
    EXPECT_EQ(again->parameters().getValue("InstallationId", {}), written.getValue("InstallationId", {}));
    EXPECT_EQ(again->parameters().getValue("Salt", {}), written.getValue("Salt", {}));
}

TEST_F(HandlerTest, TheInstallationIdComesFromTheFirstStartOrMandatoryJsonNeverFromTheRoleFile)
{
    // An InstallationId given on the first start's command line is the one the first run writes,
    // instead of a generated one.
    makeHandler({"-InstallationId", "given1234x"});
    EXPECT_EQ(valueIn(work / "mandatory.json", "InstallationId"), "given1234x");

    // A stale id in the role file is removed; "mandatory.json" supplies it.
    fixtures::writeFile(work / "params.json", R"({"InstallationId": "stale", "Other": "kept"})");
    auto handler = makeHandler({});
    EXPECT_EQ(handler->parameters().getValue("InstallationId", {}), "given1234x");
    // "<absent>" marks a key missing from the file, unlike an empty value.
    EXPECT_EQ(valueIn(work / "params.json", "InstallationId"), "<absent>");
    EXPECT_EQ(valueIn(work / "params.json", "Other"), "kept");
}

// A mandatory.json that exists but does not parse is kept byte for byte and not renamed aside. No
// new InstallationId or Salt is made, and an error is logged.
TEST_F(HandlerTest, AnUnreadableMandatoryJsonIsNoFirstRun)
{
    const std::string damaged = "{\"InstallationId\": \"abc\", ";
    fixtures::writeFile(work / "mandatory.json", damaged);
    auto handler = makeHandler({"-CompanyId", "acme"});

    EXPECT_EQ(fixtures::readFile(work / "mandatory.json"), damaged);
    EXPECT_FALSE(fs::exists(work / "mandatory.json.corrupt"));
    EXPECT_EQ(handler->parameters().getValue("InstallationId", {}), "") << "no new installation over the old one";
    EXPECT_EQ(valueIn(work / "params.json", "Salt"), "<absent>");
    EXPECT_TRUE(log.has("ApplicationHandler", "error", "mandatory.json cannot be read"));
}

// Each case gives the requested type and tokens, then the type the handler settles on, its role
// name, the SessionType, and the file that must hold it.
TEST_F(HandlerTest, TheRoleSettlesRoleNameSessionTypeAndParameterFile)
{
    struct Case {
        const char* name;
        ApplicationType type;
        std::vector<std::string> tokens;
        ApplicationType settled;
        const char* roleName;
        const char* sessionType;
        const char* file;
    };
    const Case cases[] = {
        {"attended", ApplicationType::Attended, {}, ApplicationType::Attended, "Service", "Attended", "params.json"},
        {"attended registering", ApplicationType::Attended, {"-regsvc"}, ApplicationType::Attended,
         "SecondaryService", "Attended", "params.json"},
        {"left behind", ApplicationType::Attended, {"-LeaveBehind", "1"}, ApplicationType::LeaveBehindAttended,
         "Service", "LeaveBehindAttended", "params.json"},
        {"agent", ApplicationType::Unattended, {}, ApplicationType::Unattended, "Unattended", "Unattended",
         "unattended.json"},
        {"offline agent", ApplicationType::Unattended, {"-Offline", "1"}, ApplicationType::CustomerAttendedApp,
         "CustomerAttendedApp", "CustomerAttendedApp", "unattended.json"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are removed before each case, so a SessionType left by an earlier case cannot
        // satisfy the check.
        fs::remove_all(work / "params.json");
        fs::remove_all(work / "unattended.json");
        auto handler = makeHandler(c.tokens, c.type);
        EXPECT_EQ(handler->applicationType(), c.settled);
        EXPECT_EQ(handler->roleName(), c.roleName);
        // The settled SessionType must be written to the role's file and also visible through the
        // layered parameters.
        EXPECT_EQ(valueIn(work / c.file, "SessionType"), c.sessionType);
        EXPECT_EQ(handler->parameters().getValue("SessionType", {}), c.sessionType);
    }
}

TEST_F(HandlerTest, ParametersStackInTheirOrder)
{
    // All three files hold the key Shared, so the winning layer can be read off its value; each
    // file also carries keys only it has.
    fixtures::writeFile(work / "leavebehind.json", R"({"Shared": "leavebehind", "InstallationId": "ignored"})");
    fixtures::writeFile(work / "params.json", R"({"Shared": "role", "RoleOnly": "role"})");
    fixtures::writeFile(work / "mandatory.json",
                        R"({"Shared": "mandatory", "MandatoryOnly": "mandatory", "InstallationId": "fromfile00"})");

    // With -LeaveBehind the leavebehind file outranks the others for Shared, but its
    // InstallationId is not taken: the one in mandatory.json wins.
    auto leftBehind = makeHandler({"-LeaveBehind", "1"});
    EXPECT_EQ(leftBehind->parameters().getValue("Shared", {}), "leavebehind");
    EXPECT_EQ(leftBehind->parameters().getValue("InstallationId", {}), "fromfile00");

    // A normal start reads params.json over mandatory.json, and the command line over both.
    auto attended = makeHandler({"-Encrypted", "blob", "-NoDel", "1", "-Lang", "xx"});
    auto& params = attended->parameters();
    EXPECT_EQ(params.getValue("Shared", {}), "role");
    EXPECT_EQ(params.getValue("MandatoryOnly", {}), "mandatory");
    EXPECT_EQ(params.getValue("Lang", {}), "xx") << "the command line wins";
    // Values of one start that must outlive it are copied into the role file.
    EXPECT_EQ(valueIn(work / "params.json", "Encrypted"), "blob");
    EXPECT_EQ(valueIn(work / "params.json", "NoDel"), "1");
    // HostName is filled in by the start even though no file or token gives it.
    EXPECT_FALSE(params.getValue("HostName", {}).empty());
    // Building the handler moves the process's current directory to the work folder.
    EXPECT_EQ(fs::current_path(), work);
}

TEST_F(HandlerTest, TheParentsSecretsFileGivesItsValuesOnlyWhenPrivate)
{
    // How the agent starts an applet it downloaded: the safe store's blob and
    // salt in a file, never on the command line.
    struct Case {
        std::string name;
        fs::perms mode;
        bool read;
    };
    // The same file is tried with two modes: owner-only must be read, and adding others_read must
    // make the handler ignore the file.
    const Case cases[] = {
        {"private", fs::perms::owner_read | fs::perms::owner_write, true},
        {"readable by others", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are removed so that the second case cannot find the Salt written by the
        // first.
        fs::remove(work / "mandatory.json");
        fs::remove(work / "params.json");
        auto secrets = common::SecretParamsFile::create(root.path(), "HelmoraRemoteSupportDaemon",
                                                        {{"Encrypted", "blob \"quoted\""}, {"Salt", "salt-0123456789ab"}});
        ASSERT_TRUE(secrets);
        fs::permissions(secrets->path(), c.mode);
        auto handler = makeHandler({"-regsvc", "-SecretParamsFile", secrets->path().string()});
        auto& params = handler->parameters();
        // The embedded quotes check that the value comes through the file's encoding unchanged.
        EXPECT_EQ(params.getValue("Encrypted", {}), c.read ? "blob \"quoted\"" : "");
        if (c.read) {
            EXPECT_EQ(params.getValue("Salt", {}), "salt-0123456789ab");
        } else {
            // When the file is rejected the first run makes its own salt, so the check is only
            // that the file's salt is not the one used.
            EXPECT_NE(params.getValue("Salt", {}), "salt-0123456789ab");
        }
        // The file's name is of this start only.
        EXPECT_FALSE(common::JsonFileParams(work / "mandatory.json", AccessLevel::ReadOnly).hasValue("SecretParamsFile"));
    }
}

TEST_F(HandlerTest, AWorkFolderElsewhereHoldsTheFilesAndBecomesTheCurrentFolder)
{
    const auto elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere);
    makeHandler({"-WorkFolder", elsewhere.string()});
    EXPECT_TRUE(fs::exists(elsewhere / "mandatory.json"));
    EXPECT_FALSE(fs::exists(work / "mandatory.json"));
    EXPECT_EQ(fs::current_path(), elsewhere);
}

TEST_F(HandlerTest, RegisteringAndRegisteredAtOnceIsARegistration)
{
    // With both tokens, the error is logged and RegisteredProcess is dropped, so the start
    // proceeds as a registration.
    auto handler = makeHandler({"-regsvc", "-RegisteredProcess"});
    EXPECT_TRUE(log.has("ApplicationHandler", "error",
                        "Incompatible parameters: SERVICE_REGISTER and REGISTERED_PROCESS should not be set at the "
                        "same time!"));
    EXPECT_FALSE(handler->parameters().hasValue("RegisteredProcess"));
}

TEST_F(HandlerTest, SessionChangesAreLogged)
{
    // The first event is posted before any handler exists and must still be in the log once one is
    // made; the second checks an event posted while the handler lives.
    auto& bus = common::events::IEventBus::instance();
    bus.post(std::make_shared<common::events::LogonSessionChangeEvent>(
        common::events::LogonSessionChangeEvent::State::Locked, 7));
    auto handler = makeHandler({});
    EXPECT_TRUE(log.has("ApplicationHandler", "info", "handleSessionChangeEvent: Locked, source session id: 7"));
    bus.post(std::make_shared<common::events::LogonSessionChangeEvent>(
        common::events::LogonSessionChangeEvent::State::SignedOut, 8));
    EXPECT_TRUE(log.has("ApplicationHandler", "info", "handleSessionChangeEvent: SignedOut, source session id: 8"));
}

TEST_F(HandlerTest, LeftBehindAndToldToUninstallItQuitsAtOnceAndRemovesItsBundle)
{
    AppScript script;
    installApplication(script);
    // The start returns 6 before any registration: no application is created and the installed
    // bundle is removed.
    EXPECT_EQ(start({"-LeaveBehind", "1", "-UninstallYourself", "1"}), 6);
    EXPECT_TRUE(log.has("ApplicationHandler", "info", "Application is quitting."));
    EXPECT_FALSE(log.has("ApplicationHandler", "info", "Registering application"));
    EXPECT_FALSE(script.created);
    EXPECT_FALSE(fs::exists(work / "Helmora.app"));
}

TEST_F(HandlerTest, RegistrationStartsThatAreNotRegistrations)
{
    struct Case {
        const char* name;
        std::vector<std::string> tokens;
        ApplicationType type;
        int expected;
        const char* facility;
        const char* line;
    };
    // None of these cases reaches a registered run; the expected code and one log line show which
    // path was taken.
    const Case cases[] = {
        {"left behind without a session", {"-LeaveBehind", "1"}, ApplicationType::Attended, 8, "ApplicationHandler",
         "Session id is missing, session should not be started."},
        {"unsupported role", {}, ApplicationType::AttendedUi, 8, "assert", "Not supported application type"},
        {"removing a registration", {"-delsvc"}, ApplicationType::Attended, 0, "ApplicationHandler",
         "Unregister application."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        EXPECT_EQ(start(c.tokens, c.type), c.expected);
        // Lines from the assertion handler are logged under "assert" at error level; the handler's
        // own lines are at info level.
        EXPECT_TRUE(log.has(c.facility, c.facility == std::string("assert") ? "error" : "info", c.line));
    }
    EXPECT_TRUE(launchctlCalls().empty()) << "a user-mode registration is not removed";

    // A daemon registration is removed without waiting for launchctl, also
    // after a registered instance has run.
    fixtures::writeFile(work / "params.json", R"({"RegisteredProcess": "1"})");
    EXPECT_EQ(start({"-delsvc", "-Service"}), 0);
    EXPECT_TRUE(log.has("ApplicationHandler", "info", "Unregister service."));
    // fixtures::eventually polls until the recorded launchctl call appears.
    EXPECT_TRUE(fixtures::eventually([&] { return !launchctlCalls().empty(); }));
    EXPECT_EQ(launchctlCalls().at(0),
              (std::vector<std::string>{"bootout", "system/com.brivant.remotesupport.daemon.attended"}));
}

TEST_F(HandlerTest, ARegisteredStartRunsTheApplicationUntilItQuitsHoldingTheLock)
{
    AppScript script;
    int lockWhileRunning = -1;
    bool runtimeLoggerWhileRunning = false;
    // Runs during the application's init; quitting the scheduler there with 7 makes start return
    // 7.
    script.onInit = [&](common::ITaskScheduler& scheduler) {
        // A second ProcessMutex in service mode, on the same name, must find the lock held by the
        // running start.
        lockWhileRunning =
            common::ProcessMutex(common::getProcessMutexName(ApplicationType::Attended, "acme"),
                                 common::ProcessMutex::MutexMode::Service)
                .checkMutex();
        // The input library's runtime is up, and its log reaches ours.
        if (CQVXLogger* runtimeLogger = g_pQVXLogger) {
            runtimeLoggerWhileRunning = true;
            runtimeLogger->Log(QVXLOG_NOTICE, "TISrv", "CQVXTerminalInputServer", "runtime line %d", 1);
        }
        scheduler.quit(7);
    };
    installApplication(script);

    EXPECT_EQ(start({"-CompanyId", "acme", "-Service", "-RegisteredProcess", "-ForceInstall", "1"}), 7);
    EXPECT_EQ(lockWhileRunning, common::ProcessMutex::kHeldElsewhere);
    EXPECT_TRUE(script.hadSafeStore);
    EXPECT_TRUE(script.hadController);
    EXPECT_TRUE(script.destroyed);
    // The registered flag and the environment are persisted in the role file after the run.
    EXPECT_EQ(valueIn(work / "params.json", "RegisteredProcess"), "1");
    EXPECT_EQ(valueIn(work / "params.json", "Environment"), "Production");
    EXPECT_FALSE(fs::exists(root / "var/run/HelmoraAttended_acmeService.pid")) << "the lock goes with the process";
    EXPECT_TRUE(runtimeLoggerWhileRunning);
    EXPECT_TRUE(log.has("QVXLogger", "info", "- TISrv - CQVXTerminalInputServer - runtime line 1"));
    // load() reads the atomic logger pointer, which must be cleared by the time start returns.
    EXPECT_EQ(g_pQVXLogger.load(), nullptr) << "the runtime's logger ends before the runtime";

    // The steps in their order.
    const std::vector<std::string> expected{"Start Logger Process", "Initializing runtime",
                                            "Initializing runtime logger", "No need to uninstall",
                                            "No need to cleanup", "Stop Logger"};
    // Only the expected messages are taken from the handler's lines, so other lines in between do
    // not matter, while order and count do.
    std::vector<std::string> steps;
    for (auto const& line : log.lines())
        if (line.facility == "ApplicationHandler" &&
            std::find(expected.begin(), expected.end(), line.message) != expected.end())
            steps.push_back(line.message);
    EXPECT_EQ(steps, expected);
}

TEST_F(HandlerTest, ASecondInstanceEndsWithOneWithoutAnApplication)
{
    AppScript script;
    installApplication(script);
    // A user-mode lock taken first on the same name makes the registered start exit with 1, before
    // the logger process starts or the application is created.
    common::ProcessMutex first(common::getProcessMutexName(ApplicationType::Attended, "acme"),
                               common::ProcessMutex::MutexMode::User);
    ASSERT_EQ(first.createMutex(), common::ProcessMutex::kLocked);

    EXPECT_EQ(start({"-CompanyId", "acme", "-RegisteredProcess"}), 1);
    EXPECT_FALSE(script.created);
    EXPECT_FALSE(log.has("ApplicationHandler", "info", "Start Logger Process"));
}

TEST_F(HandlerTest, AFailedInitEndsWithOneAfterTheUninstallAndCleanUpChecks)
{
    struct Case {
        const char* name;
        std::vector<std::string> tokens;
        bool uninstall;
        bool cleanup;
        std::vector<const char*> lines;
    };
    // Both cases fail init. The second asks for uninstall and cleanup as a daemon, so it must log
    // the uninstall, the service unregistration and the file cleanup.
    const Case cases[] = {
        {"nothing asked", {}, false, false, {"No need to uninstall", "No need to cleanup"}},
        {"a daemon asking for both",
         {"-Service", "-NoDel", "1"},
         true,
         true,
         {"Uninstall", "Unregister service.", "Cleanup files"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        AppScript script;
        script.initResult = false;
        script.uninstall = c.uninstall;
        script.cleanup = c.cleanup;
        installApplication(script);
        auto tokens = c.tokens;
        // -RegisteredProcess is appended so that each case reaches the application path instead of
        // registering.
        tokens.push_back("-RegisteredProcess");
        // Nothing quits the scheduler: had it run, this would not return.
        EXPECT_EQ(start(tokens), 1);
        for (const char* line : c.lines)
            EXPECT_TRUE(log.has("ApplicationHandler", "info", line)) << line;
        EXPECT_TRUE(script.destroyed);
    }
    // Checked after the loop: the second case asked for cleanup with -NoDel 1, and the bundle must
    // still exist.
    EXPECT_TRUE(fs::exists(work / "Helmora.app")) << "NoDel keeps the files";
    EXPECT_TRUE(fixtures::eventually([&] { return !launchctlCalls().empty(); }));
    EXPECT_EQ(launchctlCalls().at(0),
              (std::vector<std::string>{"bootout", "system/com.brivant.remotesupport.daemon.attended"}));
}

TEST_F(HandlerTest, ALeftBehindServiceCleansUpOnlyItsParameterFile)
{
    AppScript script;
    script.cleanup = true;
    // Quitting with 0 at once gives a run that ends normally, after which the cleanup step runs.
    script.onInit = [](common::ITaskScheduler& scheduler) { scheduler.quit(0); };
    installApplication(script);

    EXPECT_EQ(start({"-LeaveBehind", "1", "-RegisteredProcess"}), 0);
    EXPECT_TRUE(log.has("ApplicationHandler", "info",
                        "Cleanup only session related config file, because it is a leavebehind application: "
                        "params.json"));
    EXPECT_FALSE(fs::exists(work / "params.json"));
    EXPECT_TRUE(fs::exists(work / "mandatory.json"));
    EXPECT_TRUE(fs::exists(program));
}

TEST_F(HandlerTest, WithoutAFactoryTheRegisteredStartEndsWithOne)
{
    // No application was installed, so the extended delegate is empty; the start still stops the
    // logger and returns 1.
    EXPECT_EQ(start({"-RegisteredProcess"}), 1);
    EXPECT_TRUE(log.has("assert", "error", "extendedCreateDelegate is empty"));
    EXPECT_TRUE(log.has("ApplicationHandler", "info", "Stop Logger"));
}

TEST_F(HandlerTest, TheAgentTakesANumericFolderNameAsItsCompanyIdBeforeItsLabelAndFirstRunFileNeedIt)
{
    struct Case {
        const char* folder; // holds the bundle, as the installer names it
        ApplicationType type;
        std::vector<std::string> tokens;
        const char* companyId; // "<absent>": none
        const char* logged;    // level and text of the line about it; none when empty
    };
    const Case cases[] = {
        {"123456", ApplicationType::Unattended, {}, "123456", "CompanyId recovered from folder name: 123456"},
        {"0042", ApplicationType::Unattended, {"-Offline", "1"}, "0042", "CompanyId recovered from folder name: 0042"},
        {"abc123", ApplicationType::Unattended, {}, "<absent>",
         "Cannot retrieve companyId from parent folder name because it is not a valid CompanyId format: abc123"},
        {"12 34", ApplicationType::Unattended, {}, "<absent>",
         "Cannot retrieve companyId from parent folder name because it is not a valid CompanyId format: 12 34"},
        {"654321", ApplicationType::Unattended, {"-CompanyId", "777"}, "777", ""},
        {"2024", ApplicationType::Attended, {}, "<absent>", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.folder);
        log.clear();
        // Each case builds its own installed tree, so every folder gets a first run with a fresh
        // mandatory.json.
        const auto installed = root / "Library/Application Support/BrivantRemoteSupportUnattended" / c.folder;
        const auto daemon =
            installed / "BrivantRemoteSupportUnattended.app/Contents/MacOS/BrivantRemoteSupportUnattendedDaemon";
        fs::create_directories(daemon.parent_path());
        fixtures::writeFile(daemon, "#!/bin/sh\n");
        ::chmod(daemon.c_str(), 0755);
        const auto agentBundle = osapi::bundleOfExecutable(daemon);
        std::vector<std::string> tokens{daemon.string()};
        tokens.insert(tokens.end(), c.tokens.begin(), c.tokens.end());
        // The handler is built directly, with the bundle made above, a callback returning true and
        // the fixture's authoriser, instead of through makeHandler.
        common::ApplicationHandler handler(tokens, c.type, {agentBundle.get(), [] { return true; }, &authoriser});

        EXPECT_EQ(handler.parameters().getValue("CompanyId", "<absent>"), c.companyId);
        // An id that could not be found is stored as an empty string, both in the file and in the
        // unattended label.
        const std::string kept = std::string(c.companyId) == "<absent>" ? "" : c.companyId;
        // The first run keeps it for every later start; the daemon's label is made of it.
        EXPECT_EQ(valueIn(installed / "mandatory.json", "CompanyId"), kept);
        // getUId is checked only for the agent; the Attended case never tries to recover an id.
        if (c.type == ApplicationType::Unattended) {
            EXPECT_EQ(handler.getUId(ApplicationType::Unattended), kept);
        }
        // An empty logged text means no recovery was tried, either because the command line gave
        // an id or because the role is not the agent.
        if (*c.logged) {
            EXPECT_TRUE(log.has("ApplicationHandler", "warning", "CompanyId is missing, trying to get it from parent folder name"));
            const bool recovered = std::string(c.companyId) != "<absent>";
            EXPECT_TRUE(log.has("ApplicationHandler", recovered ? "info" : "error", c.logged));
        } else {
            EXPECT_FALSE(log.has("ApplicationHandler", "warning", "CompanyId is missing"));
        }
    }
}

TEST_F(HandlerTest, TheAgentsDaemonIsRegisteredUnderTheCompanyIdItsFolderGave)
{
    const auto installed = root / "Library/Application Support/BrivantRemoteSupportUnattended/123456";
    const auto daemon = installed / "BrivantRemoteSupportUnattended.app/Contents/MacOS/BrivantRemoteSupportUnattendedDaemon";
    fs::create_directories(daemon.parent_path());
    fixtures::writeFile(daemon, "#!/bin/sh\n");
    ::chmod(daemon.c_str(), 0755);
    const auto agentBundle = osapi::bundleOfExecutable(daemon);
    // A -regsvc start whose id comes from the folder name must return 0 and write the daemon's
    // plist under that id.
    common::ApplicationHandler handler({daemon.string(), "-regsvc"}, ApplicationType::Unattended,
                                       {agentBundle.get(), [] { return true; }, &authoriser});
    EXPECT_EQ(handler.startApplication(installed / "appdata/Unattended.log"), 0);
    EXPECT_TRUE(fs::exists(daemonPlist("123456")));
}
