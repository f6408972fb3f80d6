// A service role as a real program in a bundle inside a temporary system
// root: its registration start, its registered instance with the logger
// process (the real one, uploading to the local log-ingestion endpoint), a
// second instance, the leave-behind exits, a failing init, and one
// registration through the launchd stand-in that then runs the instance.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "backend/log_ingestion.h"
#include "backend/server.h"
#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"
#include "launchd/job.h"
#include "launchd/runner_files.h"
#include "service-runtime/params/computer_params.h"
#include "service-runtime/params/json_params.h"
#include "service-runtime/processmutex/process_mutex.h"
#include "service_root.h"
#include "shared_pki.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using service_root::linesOf;
using service_root::split;

namespace {

bool contains(std::vector<std::string> const& lines, std::string const& text)
{
    // True when any line contains text as a substring.
    return std::any_of(lines.begin(), lines.end(),
                       [&](auto const& line) { return line.find(text) != std::string::npos; });
}

// Copies a built binary into the bundle and makes it executable. The helpers get their .sig files
// copied alongside; the main program is copied without one.
void copyExecutable(fs::path const& from, fs::path const& to, bool withSignature)
{
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    ::chmod(to.c_str(), 0755);
    if (withSignature)
        fs::copy_file(from.string() + ".sig", to.string() + ".sig", fs::copy_options::overwrite_existing);
}

class ServiceStartup : public ::testing::Test {
protected:
    // Each test gets a fresh root. The service role binary becomes the bundle's main program, and
    // the logger and crash handler sit beside it with signatures. The log-ingestion server is
    // started before any logger can upload.
    ServiceStartup()
    {
        const auto console = service_root::prepare(root.path());
        consoleUid = console.user.uid;
        agentFolder = console.agentFolder;
        fs::create_directories(macos);
        copyExecutable(TEST_SERVICE_ROLE_PATH, program, false);
        copyExecutable(LOGGER_PROCESS_PATH, macos / "HelmoraRemoteSupportLoggerProcess", true);
        copyExecutable(CRASHPAD_HANDLER_PATH, macos / "crashpad_handler", true);
        EXPECT_TRUE(monitoring.start());
    }

    ~ServiceStartup() override
    {
        // A logger or a job runner left behind by a failed test goes too.
        for (auto const& pid : loggerPids())
            ::kill(pid, SIGKILL);
        // Loggers are found through their own log lines, so any still alive are killed. A job
        // runner named in the runner files is asked to stop with SIGTERM and given up to 5 seconds
        // to go.
        const auto files = launchd::runnerFiles();
        if (const pid_t pid = launchd::runningRunnerPid(files); pid > 0)
            ::kill(pid, SIGTERM);
        fixtures::eventually([&] { return launchd::runningRunnerPid(files) == 0; }, 5s);
    }

    std::unique_ptr<fixtures::ChildProcess> launch(std::vector<std::string> tokens)
    {
        tokens.insert(tokens.begin(), program.string());
        // Each launch gets its own numbered output file, so the output of one start is kept apart
        // from the next.
        return std::make_unique<fixtures::ChildProcess>(tokens, root / ("output" + std::to_string(++runs)));
    }

    // The exit code of a start that ends by itself; -1 when it did not.
    static int exitCodeOf(fixtures::ChildProcess& child)
    {
        // Waits up to 30 seconds; a child killed by a signal, or one that did not end, gives -1.
        const auto status = child.wait(30s);
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }
    // The exit code is taken before the child object is destroyed at the end of the call.
    int run(std::vector<std::string> tokens) { return exitCodeOf(*launch(std::move(tokens))); }

    std::string installationId() const
    {
        // The id the registration start wrote; empty when mandatory.json lacks it.
        return common::JsonFileParams(work / "mandatory.json", common::IParams::AccessLevel::ReadOnly)
            .getValue("InstallationId", {});
    }

    std::vector<std::string> registeredTokens() const
    {
        // The arguments launchd is given for a registered daemon, without the program path.
        return {"-Service", "-RegisteredProcess", "-InstallationId", installationId()};
    }

    int lockState() const
    {
        // The lock is named for the Attended role and the company id acme that the starts pass.
        // checkMutex reports whether another process holds it or no one does.
        return common::ProcessMutex("HelmoraAttended_acme", common::ProcessMutex::MutexMode::Service).checkMutex();
    }

    // The logger processes that ran, in the order they started: the process
    // ids their log lines name ("[time] [user] [pid] ...").
    std::vector<pid_t> loggerStarts() const
    {
        std::vector<pid_t> pids;
        for (auto const& line : linesOf(work / "appdata/HelmoraRemoteSupportLoggerProcess.log")) {
            const auto fields = split(line, ']');
            if (fields.size() < 3 || fields[2].size() < 3)
                continue;
            // Splitting "[t] [u] [4321] text" on ']' gives "[t", " [u", " [4321", " text".
            // fields[2] is " [4321", and skipping its space and bracket leaves 4321. Short fields
            // are skipped, and each pid is kept once, in first-seen order.
            const pid_t pid = std::atoi(fields[2].c_str() + 2);
            if (pid > 0 && std::find(pids.begin(), pids.end(), pid) == pids.end())
                pids.push_back(pid);
        }
        return pids;
    }
    std::vector<pid_t> loggerPids() const
    {
        std::vector<pid_t> running;
        // Of the loggers that logged, those still running.
        for (auto const pid : loggerStarts())
            if (fixtures::isRunning(pid))
                running.push_back(pid);
        return running;
    }
    // A process's arguments, argv[0] left out.
    static std::vector<std::string> argumentsOf(pid_t pid)
    {
        // /proc cmdline holds NUL-separated arguments; argv[0] is dropped, so the list starts at
        // the first option.
        auto arguments = split(fixtures::readFile("/proc/" + std::to_string(pid) + "/cmdline"), '\0');
        if (!arguments.empty())
            arguments.erase(arguments.begin());
        return arguments;
    }
    // What the log-ingestion endpoint got from the service itself.
    bool uploaded(std::string const& message) const
    {
        // Polls the ingestion endpoint until an event from app Attended carries exactly this
        // message, or until eventually gives up.
        return fixtures::eventually([&] {
            for (auto const& event : ingestion.events())
                if (event.count("app") && event.at("app") == "Attended" && event.count("message") &&
                    event.at("message") == message)
                    return true;
            return false;
        });
    }

    std::vector<std::string> events() const { return linesOf(work / "test-app.events"); }
    std::vector<std::string> logLines() const { return linesOf(work / "appdata/HelmoraRemoteSupport.log"); }
    // Whether the log file holds `texts` in this order.
    bool logged(std::vector<std::string> const& texts) const
    {
        // Walks the log once and advances to the next expected text each time a line contains it.
        // Other lines may lie in between, so {"A", "B"} matches the lines A, x, B but not B, A.
        auto next = texts.begin();
        for (auto const& line : logLines())
            if (next != texts.end() && line.find(*next) != std::string::npos)
                ++next;
        return next == texts.end();
    }

    // The registered-instance test writes "quit 5" here and then sees the running application end
    // with exit code 5.
    void command(std::string const& text) const { fixtures::writeFile(work / "test-app.command", text); }

    std::vector<std::vector<std::string>> launchctlCalls() const { return service_root::launchctlCalls(record); }

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    const fs::path record = root / "launchctl.record";
    fixtures::ScopedEnv launchctlEnv{"HELMORA_LAUNCHCTL", LAUNCHCTL_RECORDER_PATH};
    fixtures::ScopedEnv recordEnv{"HELMORA_LAUNCHCTL_RECORD", record.string()};
    // Registering a daemon takes root; the tests do not rely on being root.
    fixtures::ScopedEnv rootSwitchEnv{"HELMORA_TEST_ROOT_SWITCH", "ok"};
    const fs::path work = root / "Applications";
    const fs::path macos = work / "Helmora.app/Contents/MacOS";
    const fs::path program = macos / "HelmoraRemoteSupport";
    uid_t consoleUid = 0;
    fs::path agentFolder;
    int runs = 0;
    // The log-ingestion service the loggers upload to, trusted as a test CA.
    backend::Server monitoring{{.tls = sharedPki() ? std::optional(sharedPki()->server) : std::nullopt}};
    backend::LogIngestion ingestion{monitoring};
    fixtures::NoProxyEnv noProxy;
    // Empty when no shared PKI exists, matching the server, which then runs without TLS.
    fixtures::ScopedEnv extraCa{"HELMORA_EXTRA_CA_FILE", sharedPki() ? sharedPki()->caFile.string() : ""};
    // Shortened logger timings so that batches and flushes happen within the test's waits.
    fixtures::ScopedEnv loggerTimings{"HELMORA_LOGGER_TIMINGS", "batch=500,flushDeadline=3000,updaterWaitAtFlush=100"};
};

} // namespace

TEST_F(ServiceStartup, AFirstStartRegistersWithLaunchdAndEnds)
{
    struct Case {
        const char* name;
        std::vector<std::string> tokens;
        std::string domain;
        fs::path plist;
        bool daemon;
    };
    // The daemon case bootstraps into the system domain with a plist under the root's
    // LaunchDaemons. The agent case uses the console user's gui domain and LaunchAgents folder,
    // which the constructor filled in before this array is built.
    const Case cases[] = {
        {"daemon", {"-regsvc", "-CompanyId", "acme"}, "system",
         root / "Library/LaunchDaemons/com.brivant.remotesupport.daemon.attended.plist", true},
        {"agent", {"-CompanyId", "acme"}, "gui/" + std::to_string(consoleUid),
         agentFolder / "com.brivant.remotesupport.agent.attended.plist", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The record and mandatory.json are removed, so each case's registration writes a fresh
        // installation id.
        fs::remove(record);
        fs::remove(work / "mandatory.json");
        EXPECT_EQ(run(c.tokens), 0);

        const auto id = installationId();
        // A generated installation id has 10 characters.
        EXPECT_EQ(id.size(), 10u);
        const auto calls = launchctlCalls();
        ASSERT_FALSE(calls.empty());
        // Only the last call is checked: the bootstrap that registers the job.
        EXPECT_EQ(calls.back(), (std::vector<std::string>{"bootstrap", c.domain, c.plist.string()}));
        std::vector<std::string> job{fs::canonical(program).string()};
        if (c.daemon)
            job.push_back("-Service");
        for (auto const& token : {std::string("-RegisteredProcess"), std::string("-InstallationId"), id})
            job.push_back(token);
        const auto registered = launchd::readJobFile(c.plist).job;
        EXPECT_EQ(registered.arguments, job);
        EXPECT_EQ(registered.workingDirectory, work.string());
        // test-app.events is written only once an application is made, so it stays empty.
        EXPECT_TRUE(events().empty()) << "a registration start makes no application";
    }
}

TEST_F(ServiceStartup, WithoutRootTheElevatedCopyRegistersTheDaemon)
{
    // The root switch fails and the prompt accepts, so the elevated copy writes the daemon plist
    // and the first start ends with 3.
    fixtures::ScopedEnv rootSwitch("HELMORA_TEST_ROOT_SWITCH", "fail");
    fixtures::ScopedEnv prompt("HELMORA_TEST_AUTHORISER", "accept");
    EXPECT_EQ(run({"-regsvc", "-CompanyId", "acme"}), 3);

    const auto plist = root / "Library/LaunchDaemons/com.brivant.remotesupport.daemon.attended.plist";
    ASSERT_TRUE(fs::exists(plist));
    EXPECT_EQ(launchd::readJobFile(plist).job.arguments,
              (std::vector<std::string>{fs::canonical(program).string(), "-Service", "-RegisteredProcess",
                                        "-InstallationId", installationId()}));
    EXPECT_EQ(launchctlCalls().back(), (std::vector<std::string>{"bootstrap", "system", plist.string()}));
}

TEST_F(ServiceStartup, TheRegisteredInstanceRunsWithItsLoggerChildAndShutsDownInOrder)
{
    // The logger uploads to the local server's TLS port.
    const auto monitoringUrl = "https://127.0.0.1:" + std::to_string(monitoring.tlsPort());
    ASSERT_EQ(run({"-regsvc", "-CompanyId", "acme", "-MonitoringApiKey", "api-key-1", "-MonitoringUrl", monitoringUrl}),
              0);
    auto service = launch(registeredTokens());

    // The events are init, parts and then safestore, so waiting for safestore means the first two
    // are done.
    ASSERT_TRUE(fixtures::eventually([&] { return contains(events(), "safestore"); }))
        << "the application did not start";
    EXPECT_EQ(events(), (std::vector<std::string>{"init", "parts 1 1", "safestore 1"}));
    // The lock is held by the service process, not by this one.
    EXPECT_EQ(lockState(), common::ProcessMutex::kHeldElsewhere);

    // The logger, started detached with the parent's parameters and its secret handed over apart.
    ASSERT_TRUE(fixtures::eventually([&] { return !loggerStarts().empty(); }));
    const pid_t logger = loggerStarts().at(0);
    // The logger's expected arguments in order. -HostId appears only when the machine has an
    // encryption host id, and -SessionType closes the list.
    std::vector<std::string> expected{"-ParentProcessId", std::to_string(service->pid()), "-CompanyId", "acme",
                                      "-InstallationId", installationId(), "-MonitoringUrl", monitoringUrl,
                                      "-WorkFolder", work.string(), "-Environment", "Production",
                                      "-ApplicationType", "1"};
    if (const auto hostId = common::ComputerParams::getEncryptionHostId(); !hostId.empty())
        expected.insert(expected.end(), {"-HostId", hostId});
    expected.insert(expected.end(), {"-SessionType", "Attended"});
    const auto arguments = argumentsOf(logger);
    // Two more arguments follow: -SecretParamsFile and its path, which carries the API key instead
    // of the command line.
    ASSERT_EQ(arguments.size(), expected.size() + 2);
    EXPECT_EQ(std::vector<std::string>(arguments.begin(), arguments.begin() + expected.size()), expected);
    EXPECT_EQ(arguments[expected.size()], "-SecretParamsFile");
    // The key must appear in no argument.
    for (auto const& argument : arguments)
        EXPECT_EQ(argument.find("api-key-1"), std::string::npos);
    EXPECT_TRUE(fixtures::isRunning(logger));
    // No child of the service carries the program's name, as truncated in the process table, since
    // the logger is detached.
    EXPECT_TRUE(fixtures::childProcesses(service->pid(), "HelmoraRemoteSu").empty()) << "the logger is detached";

    // The service's log events reach the service through the logger, with the
    // key the secrets file handed over.
    EXPECT_TRUE(uploaded("Start Logger Process"));
    // Every upload carries the key read from the secrets file.
    for (auto const& upload : ingestion.uploads().all())
        EXPECT_EQ(upload.request.headers.value("Authorization"), "API-KEY api-key-1");

    // The input library's runtime comes up before the crash handler, which
    // runs for the role, its database beside the log.
    EXPECT_TRUE(logged({"Start Logger Process", "Initializing runtime", "Initializing runtime logger",
                        "Crash Handler started successfully!"}));
    // The crash database lives beside the log in appdata.
    EXPECT_TRUE(fs::is_directory(work / "appdata/ServiceCrashReportDB/completed"));
    EXPECT_EQ(fixtures::childProcesses(service->pid(), "crashpad_handle").size(), 1u);

    // A second instance finds the lock taken.
    EXPECT_EQ(run(registeredTokens()), 1);
    EXPECT_TRUE(fixtures::isRunning(service->pid()));

    // Asks the running application to quit with 5, which becomes the service's exit code.
    command("quit 5");
    EXPECT_EQ(exitCodeOf(*service), 5);
    EXPECT_EQ(events().back(), "destroyed");
    // The shutdown order: the uninstall and cleanup checks, the application's destruction, then
    // the logger is stopped.
    EXPECT_TRUE(logged({"Start Logger Process", "No need to uninstall", "No need to cleanup",
                        "[TestApplication] destroyed", "Stop Logger"}));
    EXPECT_EQ(lockState(), common::ProcessMutex::kNotHeld);
    // The last logger argument is the secrets file path, which is removed when the service ends.
    EXPECT_FALSE(fs::exists(arguments.back())) << "the secrets file goes with the service";
    // Its owner gone, the logger uploads what it holds and ends.
    EXPECT_TRUE(fixtures::eventually([&] { return !fixtures::isRunning(logger); })) << "the logger ends with its parent";
    EXPECT_TRUE(uploaded("Stop Logger"));
}

TEST_F(ServiceStartup, LeftBehindStartsEndWithSixOrEight)
{
    // A leave-behind uninstall start ends with 6; a leave-behind start without a session id ends
    // with 8.
    EXPECT_EQ(run({"-LeaveBehind", "1", "-UninstallYourself", "1", "-NoDel", "1"}), 6);
    EXPECT_EQ(run({"-LeaveBehind", "1"}), 8);
    EXPECT_TRUE(logged({"Application is quitting.", "Session id is missing, session should not be started."}));
    // Neither start calls launchctl.
    EXPECT_TRUE(launchctlCalls().empty());
}

TEST_F(ServiceStartup, AFailingInitEndsWithOneAfterTheUninstallAndCleanUp)
{
    ASSERT_EQ(run({"-regsvc", "-CompanyId", "acme"}), 0);
    fs::remove(record);
    auto tokens = registeredTokens();
    // -TestInitResult 0 makes the test application's init answer false.
    tokens.insert(tokens.end(), {"-TestInitResult", "0", "-NoDel", "1"});

    // A failed init ends with 1, yet the application is still created and then destroyed.
    EXPECT_EQ(run(tokens), 1);
    EXPECT_EQ(events(), (std::vector<std::string>{"init", "parts 1 1", "safestore 1", "destroyed"}));
    EXPECT_TRUE(logged({"Uninstall", "Unregister service.", "Cleanup files", "[TestApplication] destroyed",
                        "Stop Logger"}));
    EXPECT_TRUE(fixtures::eventually([&] { return !launchctlCalls().empty(); }));
    // The first recorded call boots out the daemon's system job; that is the unregistration that
    // follows the failed init.
    EXPECT_EQ(launchctlCalls().front(),
              (std::vector<std::string>{"bootout", "system/com.brivant.remotesupport.daemon.attended"}));
    // The lock is released once the failed run has ended.
    EXPECT_EQ(lockState(), common::ProcessMutex::kNotHeld);
}

TEST_F(ServiceStartup, TheLaunchdStandInRunsTheRegisteredDaemonUntilItIsRemoved)
{
    // The real launchctl runs registered jobs itself; the throttle and exit timeout are given in
    // milliseconds.
    fixtures::ScopedEnv realLaunchctl("HELMORA_LAUNCHCTL", LAUNCHCTL_PATH);
    fixtures::ScopedEnv throttle("HELMORA_LAUNCHD_THROTTLE_MS", "100");
    fixtures::ScopedEnv exitTimeout("HELMORA_LAUNCHD_EXIT_TIMEOUT_MS", "500");

    // The registration alone brings the instance up here; the test launches nothing else.
    ASSERT_EQ(run({"-regsvc", "-CompanyId", "acme"}), 0);
    ASSERT_TRUE(fixtures::eventually([&] { return contains(events(), "safestore 1"); }))
        << "launchd did not start the registered instance";
    EXPECT_EQ(lockState(), common::ProcessMutex::kHeldElsewhere);
    ASSERT_TRUE(fixtures::eventually([&] { return !loggerStarts().empty(); })) << "the daemon started its logger";

    // -delsvc -Service removes the plist, and the daemon then stops, which releases its lock.
    EXPECT_EQ(run({"-delsvc", "-Service"}), 0);
    EXPECT_FALSE(fs::exists(root / "Library/LaunchDaemons/com.brivant.remotesupport.daemon.attended.plist"));
    EXPECT_TRUE(fixtures::eventually([&] { return lockState() == common::ProcessMutex::kNotHeld; }))
        << "the daemon was not stopped";
}
