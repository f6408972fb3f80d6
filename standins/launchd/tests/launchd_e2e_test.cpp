// launchctl and the job runner as separate processes, in a temporary system
// root, with a test job that records each of its starts.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"
#include "fixtures/unix_socket.h"
#include "launchd/protocol.h"
#include "launchd/runner_files.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// code stays -1 when launchctl did not exit normally, so a crash fails any check of its code.
struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// One line the test job writes to its record file on each start; the fields are read in this
// order.
struct Start {
    pid_t pid;
    uid_t uid;
    std::string directory;
    int daemon; // 1: the job saw itself as a root daemon launchd started
};

// One line of the runner's jobs file after its service key, with the fields read in this order.
struct JobLine {
    std::string pid;
    std::string state;
    int starts;
};

// KeepAlive and RunAtLoad default to true here, so a job from testJob starts at once and comes
// back when it ends.
struct JobFile {
    std::string label;
    std::vector<std::string> arguments;
    std::string workingDirectory;
    bool keepAlive = true;
    bool runAtLoad = true;
    std::vector<std::string> sessionTypes;
};

// Only &, < and > are replaced, which is enough for text inside an element. Each character is
// looked at once, so an & written by a replacement is not escaped again.
std::string escape(std::string const& text)
{
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// The file as the program writes it.
std::string plistText(JobFile const& job)
{
    // WorkingDirectory is written even when empty. LimitLoadToSessionType is written only when the
    // list has entries, so an empty list leaves the key out and the job may load anywhere.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Example//DTD PLIST 1.0//EN\" \"plist.dtd\">\n"
                      "<plist version=\"1.0\">\n<dict>\n";
    xml += "\t<key>Label</key>\n\t<string>" + escape(job.label) + "</string>\n";
    xml += "\t<key>RunAtLoad</key>\n\t<" + std::string(job.runAtLoad ? "true" : "false") + "/>\n";
    xml += "\t<key>ProgramArguments</key>\n\t<array>\n";
    for (auto const& argument : job.arguments)
        xml += "\t\t<string>" + escape(argument) + "</string>\n";
    xml += "\t</array>\n";
    xml += "\t<key>WorkingDirectory</key>\n\t<string>" + escape(job.workingDirectory) + "</string>\n";
    xml += "\t<key>KeepAlive</key>\n\t<" + std::string(job.keepAlive ? "true" : "false") + "/>\n";
    if (!job.sessionTypes.empty()) {
        xml += "\t<key>LimitLoadToSessionType</key>\n\t<array>\n";
        for (auto const& type : job.sessionTypes)
            xml += "\t\t<string>" + type + "</string>\n";
        xml += "\t</array>\n";
    }
    return xml + "</dict>\n</plist>\n";
}

bool processExists(pid_t pid)
{
    // Signal 0 checks only that the pid exists. EPERM means the process exists under another user,
    // as when a job runs as another user.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

class LaunchdE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Readable for the tests that run jobs and launchctl as another user.
        ::chmod(root.path().c_str(), 0755);
        std::filesystem::create_directories(root / "work");
        // Members, including the environment settings, are built before SetUp runs, so the paths
        // are taken with those settings in place.
        files = launchd::runnerFiles();
    }

    void TearDown() override
    {
        // A runner left behind by a failed test is told to stop its jobs.
        if (const pid_t pid = runnerPid(); pid > 0)
            ::kill(pid, SIGTERM);
        // eventually waits for the runner to be gone, so the next test does not find this test's
        // runner still holding the lock.
        EXPECT_TRUE(fixtures::eventually([&] { return runnerPid() == 0; })) << "the job runner did not end";
    }

    pid_t runnerPid() const { return launchd::runningRunnerPid(files); }

    // Starts launchctl with the given arguments (as `uid` when set), its
    // output going to files; returns its pid.
    pid_t spawn(std::vector<std::string> const& arguments, std::optional<uid_t> uid = std::nullopt)
    {
        // n numbers this run's output files and, through pids, lets wait find them again.
        const int n = spawned++;
        const auto out = root / ("out" + std::to_string(n));
        const auto err = root / ("err" + std::to_string(n));
        outputs[n] = {out, err};
        std::vector<std::string> all = {launchctlProgram.string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        // argv points into all, which stays alive through fork and execv.
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        const pid_t pid = ::fork();
        if (pid == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(o, STDOUT_FILENO);
            ::dup2(e, STDERR_FILENO);
            // The group is set first, because after setuid the process may no longer change it;
            // the uid also serves as the gid. Exit codes 120, 121 and 122 tell the setup failures
            // apart in wait's result.
            if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0))
                ::_exit(120);
            // A runner started from here inherits the limit.
            if (openFileLimit) {
                const rlimit limit{*openFileLimit, *openFileLimit};
                if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                    ::_exit(122);
            }
            ::execv(argv[0], argv.data());
            ::_exit(121);
        }
        pids[pid] = n;
        return pid;
    }

    Outcome wait(pid_t pid)
    {
        int status = 0;
        Outcome outcome;
        // Blocks until the child ends. If the child was killed by a signal or could not be waited
        // for, it returns the default outcome, with code -1 and no output.
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return outcome;
        outcome.code = WEXITSTATUS(status);
        auto const& [out, err] = outputs[pids[pid]];
        outcome.out = fixtures::readFile(out);
        outcome.err = fixtures::readFile(err);
        return outcome;
    }

    Outcome launchctl(std::vector<std::string> const& arguments, std::optional<uid_t> uid = std::nullopt)
    {
        return wait(spawn(arguments, uid));
    }

    std::string writeJob(JobFile const& job)
    {
        // The file is named after the label, so writing the same label again overwrites it.
        const auto file = root / (job.label + ".plist");
        fixtures::writeFile(file, plistText(job));
        return file.string();
    }

    // A job of the test program that records its starts in `record`.
    JobFile testJob(std::string const& label, std::filesystem::path const& record, std::string const& mode = "")
    {
        JobFile job;
        job.label = label;
        // The test job is given the record path, plus a mode when one is asked for, such as exit
        // or ignore-term.
        job.arguments = {jobProgram.string(), record.string()};
        if (!mode.empty())
            job.arguments.push_back(mode);
        job.workingDirectory = (root / "work").string();
        return job;
    }

    std::vector<Start> starts(std::filesystem::path const& record) const
    {
        std::vector<Start> all;
        std::istringstream lines(fixtures::readFile(record));
        Start start{};
        // Stops at the first line that lacks any of the four fields, so a line still being written
        // is not counted.
        while (lines >> start.pid >> start.uid >> start.directory >> start.daemon)
            all.push_back(start);
        return all;
    }

    std::vector<Start> waitForStarts(std::filesystem::path const& record, std::size_t count) const
    {
        // The result of eventually is not checked; the caller compares the size it gets, so a
        // timeout shows up as a wrong count.
        fixtures::eventually([&] { return starts(record).size() >= count; });
        return starts(record);
    }

    std::map<std::string, JobLine> jobs() const
    {
        std::map<std::string, JobLine> all;
        std::istringstream lines(fixtures::readFile(files.jobs));
        std::string key;
        JobLine line;
        // Keys are service names such as gui/<uid>/<label>, as the tests look them up.
        while (lines >> key >> line.pid >> line.state >> line.starts)
            all[key] = line;
        return all;
    }

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    // A short throttle and exit timeout keep restarts and stops within test time. The throttle
    // test below relies on the 100 ms figure.
    fixtures::ScopedEnv throttleEnv{"HELMORA_LAUNCHD_THROTTLE_MS", "100"};
    fixtures::ScopedEnv exitTimeoutEnv{"HELMORA_LAUNCHD_EXIT_TIMEOUT_MS", "500"};
    launchd::RunnerFiles files;
    // What the tests run; a test that runs them as another user stages
    // copies that user can reach.
    std::filesystem::path launchctlProgram = LAUNCHCTL_PATH;
    std::filesystem::path jobProgram = LAUNCHD_TEST_JOB_PATH;
    // When set, each launchctl started by spawn runs with this open-file limit, and any runner it
    // starts inherits it.
    std::optional<rlim_t> openFileLimit;
    int spawned = 0;
    std::map<pid_t, int> pids;
    std::map<int, std::pair<std::filesystem::path, std::filesystem::path>> outputs;
    // The current user's id as text, used to name its gui domain.
    const std::string uid = std::to_string(::getuid());
};

} // namespace

TEST_F(LaunchdE2E, KeepAliveJobRunsComesBackAfterAKillAndStopsOnBootout)
{
    const auto record = root / "record";
    const auto plist = writeJob(testJob("com.example.agent.Job", record));
    const std::string service = "gui/" + uid + "/com.example.agent.Job";

    // No runner is running yet, so this bootstrap is the one that starts it.
    auto bootstrap = launchctl({"bootstrap", "gui/" + uid, plist});
    ASSERT_EQ(bootstrap.code, 0) << bootstrap.err;
    EXPECT_EQ(bootstrap.err, "");
    auto first = waitForStarts(record, 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].uid, ::getuid());
    EXPECT_EQ(first[0].directory, (root / "work").string());
    // The runner's jobs file shows the job's current pid and state.
    EXPECT_EQ(jobs()[service].pid, std::to_string(first[0].pid));
    EXPECT_EQ(jobs()[service].state, "running");

    ::kill(first[0].pid, SIGKILL);
    // A KeepAlive job killed outright is started again under a new pid.
    auto again = waitForStarts(record, 2);
    ASSERT_EQ(again.size(), 2u) << "the KeepAlive job did not come back";
    EXPECT_NE(again[1].pid, first[0].pid);
    // The jobs file can lag behind the restart, so eventually waits until it shows the new pid.
    EXPECT_TRUE(fixtures::eventually([&] { return jobs()[service].pid == std::to_string(again[1].pid); }));

    EXPECT_EQ(launchctl({"enable", service}).code, 0);
    auto bootout = launchctl({"bootout", service});
    EXPECT_EQ(bootout.code, 0) << bootout.err;
    // bootout answers once the job has ended.
    EXPECT_FALSE(processExists(again[1].pid));
    // A job that has been booted out leaves the jobs file.
    EXPECT_EQ(jobs().count(service), 0u);

    auto second = launchctl({"bootout", service});
    // Booting out a service that is no longer loaded gives 113.
    EXPECT_EQ(second.code, 113);
    EXPECT_EQ(second.err, "Boot-out failed: 113: Could not find specified service\n");

    // 300 ms is three throttle periods, long enough for a wrongful restart to show in the record.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(starts(record).size(), 2u) << "a booted-out job was started again";
    // With no job left, the runner ends by itself and takes its socket along.
    EXPECT_TRUE(fixtures::eventually([&] { return runnerPid() == 0; }));
    EXPECT_FALSE(std::filesystem::exists(files.socket));
}

TEST_F(LaunchdE2E, BootstrappingALoadedServiceGivesTheAlreadyLoadedCode)
{
    const auto record = root / "record";
    auto job = testJob("com.example.daemon.Job", record);
    const auto plist = writeJob(job);

    ASSERT_EQ(launchctl({"bootstrap", "system", plist}).code, 0);
    auto twice = launchctl({"bootstrap", "system", plist});
    // A second bootstrap of the same label in the same domain gives 37, with a line naming the
    // service before the failure line.
    EXPECT_EQ(twice.code, 37);
    EXPECT_EQ(twice.err,
        "system/com.example.daemon.Job: service already loaded\n"
        "Bootstrap failed: 37: Operation already in progress\n");

    // The same label in another domain is another job.
    EXPECT_EQ(launchctl({"bootstrap", "gui/" + uid, plist}).code, 0);
    // Two starts, one per domain, and still only two after 300 ms.
    EXPECT_EQ(waitForStarts(record, 2).size(), 2u);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(starts(record).size(), 2u);
    // The jobs file lists both, under their different service names.
    EXPECT_EQ(jobs().size(), 2u);

    EXPECT_EQ(launchctl({"bootout", "system/com.example.daemon.Job"}).code, 0);
    EXPECT_EQ(launchctl({"bootout", "gui/" + uid + "/com.example.daemon.Job"}).code, 0);
}

TEST_F(LaunchdE2E, SessionTypesDecideWhichDomainsAJobMayLoadIn)
{
    struct Case {
        std::vector<std::string> sessionTypes;
        std::string domain;
        int code;
    };
    // A job naming only Aqua loads in a gui domain but not in loginwindow or system, which give
    // 134. Adding LoginWindow allows loginwindow, and no list at all allows system.
    const Case cases[] = {
        {{"Aqua"}, "gui/" + uid, 0},
        {{"Aqua"}, "loginwindow", 134},
        {{"Aqua", "LoginWindow"}, "loginwindow", 0},
        {{"Aqua", "LoginWindow"}, "gui/" + uid, 0},
        {{"Aqua"}, "system", 134},
        {{}, "system", 0},
    };
    for (auto const& c : cases) {
        auto job = testJob("com.example.agent.Limited", root / "record");
        // Neither RunAtLoad nor KeepAlive is set, so loading never starts the program and the
        // record file must never appear.
        job.keepAlive = job.runAtLoad = false;
        job.sessionTypes = c.sessionTypes;
        auto outcome = launchctl({"bootstrap", c.domain, writeJob(job)});
        EXPECT_EQ(outcome.code, c.code) << c.domain << " " << ::testing::PrintToString(c.sessionTypes) << outcome.err;
        if (c.code == 0) {
            // Booted out after each success, because loading the same label again would give 37 in
            // the next case.
            EXPECT_EQ(launchctl({"bootout", c.domain + "/com.example.agent.Limited"}).code, 0);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(root / "record")) << "a job without RunAtLoad or KeepAlive was started";
}

TEST_F(LaunchdE2E, StoppingJobIsKilledAfterTheExitTimeoutAndBusyMeanwhile)
{
    // Long enough for the three answers below on a loaded machine.
    fixtures::ScopedEnv longerTimeout("HELMORA_LAUNCHD_EXIT_TIMEOUT_MS", "8000");
    const auto record = root / "record";
    const auto plist = writeJob(testJob("com.example.daemon.Stubborn", record, "ignore-term"));
    const std::string service = "system/com.example.daemon.Stubborn";
    ASSERT_EQ(launchctl({"bootstrap", "system", plist}).code, 0);
    auto started = waitForStarts(record, 1);
    ASSERT_EQ(started.size(), 1u);

    // A bootout that nobody waits for, as an unregistration that does not
    // wait leaves it; the job ignores SIGTERM.
    const auto begin = Clock::now();
    const pid_t detached = spawn({"bootout", service});
    // The detached bootout has reached the runner once the job is listed as stopping.
    ASSERT_TRUE(fixtures::eventually([&] { return jobs()[service].state == "stopping"; }));

    // Meanwhile the service answers the code registration retries on.
    for (auto const& arguments : std::vector<std::vector<std::string>>{
             {"bootout", service}, {"enable", service}, {"bootstrap", "system", plist}}) {
        auto busy = launchctl(arguments);
        // While the job is stopping, each of these commands on it gives 125.
        EXPECT_EQ(busy.code, 125) << arguments[0];
        EXPECT_NE(busy.err.find("failed: 125: Service is temporarily unavailable\n"), std::string::npos) << busy.err;
    }

    auto stopped = wait(detached);
    EXPECT_EQ(stopped.code, 0) << stopped.err;
    // begin was taken before the bootout was spawned; 7900 leaves 100 ms of slack below the 8000
    // ms timeout.
    EXPECT_GE(Clock::now() - begin, 7900ms) << "SIGKILL came before the exit timeout";
    EXPECT_FALSE(processExists(started[0].pid));
    // Once the job is gone the service is free: enable works, and bootout finds nothing loaded.
    EXPECT_EQ(launchctl({"enable", service}).code, 0);
    EXPECT_EQ(launchctl({"bootout", service}).code, 113);
}

TEST_F(LaunchdE2E, JobsThatEndAreRestartedOnlyWithKeepAliveAndThrottled)
{
    auto once = testJob("com.example.agent.Once", root / "once", "exit");
    once.keepAlive = false;
    auto again = testJob("com.example.agent.Again", root / "again", "exit");
    // This job's program does not exist, so it never writes a record; its starts are counted only
    // in the runner's jobs file.
    auto missing = testJob("com.example.agent.Missing", root / "missing");
    missing.arguments = {(root / "no-such-program").string()};
    const auto begin = Clock::now();
    for (auto const& job : {once, again, missing})
        ASSERT_EQ(launchctl({"bootstrap", "gui/" + uid, writeJob(job)}).code, 0) << job.label;

    const auto missingService = "gui/" + uid + "/com.example.agent.Missing";
    // Four starts each means at least three restarts, both for the job that ends and for the
    // missing program.
    EXPECT_TRUE(fixtures::eventually(
        [&] { return starts(root / "again").size() >= 4 && jobs()[missingService].starts >= 4; }));
    const auto restarts = starts(root / "again").size();
    const auto listed = jobs();
    // Throttled to one start per 100 ms: never more starts than the time since
    // the bootstraps allows, however long a loaded machine took to get here.
    const auto allowed = static_cast<std::size_t>((Clock::now() - begin) / 100ms) + 1;
    EXPECT_LE(restarts, allowed);
    EXPECT_LE(static_cast<std::size_t>(listed.at(missingService).starts), allowed);
    // Meanwhile the job without KeepAlive ran once and waits.
    EXPECT_EQ(starts(root / "once").size(), 1u);
    EXPECT_EQ(listed.at("gui/" + uid + "/com.example.agent.Once").state, "waiting");

    for (auto const& job : {once, again, missing})
        EXPECT_EQ(launchctl({"bootout", "gui/" + uid + "/" + job.label}).code, 0) << job.label;
}

TEST_F(LaunchdE2E, ConcurrentFirstBootstrapsShareOneRunner)
{
    constexpr int count = 8;
    std::vector<pid_t> clients;
    // All eight run at once with no runner yet, so several may start one. askRunner keeps retrying
    // when the runner it started exits with RunnerAlreadyRunning, and every bootstrap must still
    // succeed.
    for (int i = 0; i < count; ++i) {
        auto job = testJob("com.example.agent.Job" + std::to_string(i), root / "record");
        clients.push_back(spawn({"bootstrap", "gui/" + uid, writeJob(job)}));
    }
    for (auto pid : clients) {
        auto outcome = wait(pid);
        EXPECT_EQ(outcome.code, 0) << outcome.err;
    }
    EXPECT_EQ(waitForStarts(root / "record", count).size(), std::size_t(count));
    // All eight jobs are listed in the one jobs file.
    EXPECT_EQ(jobs().size(), std::size_t(count));
}

TEST_F(LaunchdE2E, TerminatedRunnerStopsItsJobsFirst)
{
    const auto record = root / "record";
    ASSERT_EQ(launchctl({"bootstrap", "system", writeJob(testJob("com.example.daemon.Job", record))}).code, 0);
    auto started = waitForStarts(record, 1);
    ASSERT_EQ(started.size(), 1u);

    ::kill(runnerPid(), SIGTERM);
    // A runner ended with SIGTERM must first end its job and then remove its socket and jobs file.
    EXPECT_TRUE(fixtures::eventually([&] { return runnerPid() == 0; }));
    EXPECT_FALSE(processExists(started[0].pid));
    EXPECT_FALSE(std::filesystem::exists(files.socket));
    EXPECT_FALSE(std::filesystem::exists(files.jobs));
}

TEST_F(LaunchdE2E, RootRunnerRunsUserJobsAsTheUserAndChecksWhoAsks)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to switch users";
    // nobody is looked up by name; without it the test cannot run jobs as another user.
    passwd const* nobody = ::getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no user nobody";
    const uid_t user = nobody->pw_uid;
    const std::string userDomain = "gui/" + std::to_string(user);
    ::chmod((root / "work").c_str(), 0777);
    // launchctl starts the runner from its own folder.
    launchctlProgram = fixtures::stageForEveryUser(LAUNCHCTL_PATH, root / "bin");
    // Its staged path is not kept; the runner only has to sit beside the staged launchctl.
    fixtures::stageForEveryUser(LAUNCHD_RUNNER_PATH, root / "bin");
    jobProgram = fixtures::stageForEveryUser(LAUNCHD_TEST_JOB_PATH, root / "bin");
    // Inside work, which every user may write to, so the job running as nobody can write its
    // record.
    const auto record = root / "work" / "record";

    ASSERT_EQ(launchctl({"bootstrap", "system", writeJob(testJob("com.example.daemon.Job", root / "daemon"))}).code, 0);
    auto agent = launchctl({"bootstrap", userDomain, writeJob(testJob("com.example.agent.Job", record))});
    ASSERT_EQ(agent.code, 0) << agent.err;
    auto started = waitForStarts(record, 1);
    ASSERT_EQ(started.size(), 1u);
    // The agent in nobody's gui domain runs as nobody.
    EXPECT_EQ(started[0].uid, user);
    // Root's job is a daemon launchd started; the user's is not.
    EXPECT_EQ(started[0].daemon, 0);
    const auto daemon = waitForStarts(root / "daemon", 1);
    ASSERT_EQ(daemon.size(), 1u);
    EXPECT_EQ(daemon[0].uid, 0u);
    EXPECT_EQ(daemon[0].daemon, 1);

    // Another user may change its own gui domain only.
    auto other = testJob("com.example.agent.Other", record);
    const auto otherPlist = writeJob(other);
    // Run as nobody. Anything outside nobody's own gui domain gives 1, which the error test shows
    // as Operation not permitted. bootstrap and bootout inside that domain give 0, including
    // booting out the agent that root loaded there.
    const std::pair<std::vector<std::string>, int> asked[] = {
        {{"bootout", "system/com.example.daemon.Job"}, 1},
        {{"bootstrap", "system", otherPlist}, 1},
        {{"bootstrap", "gui/0", otherPlist}, 1},
        {{"bootstrap", "loginwindow", otherPlist}, 1},
        {{"enable", "system/com.example.daemon.Job"}, 1},
        {{"bootstrap", userDomain, otherPlist}, 0},
        {{"bootout", userDomain + "/com.example.agent.Other"}, 0},
        {{"bootout", userDomain + "/com.example.agent.Job"}, 0},
    };
    for (auto const& [arguments, code] : asked) {
        auto outcome = launchctl(arguments, user);
        EXPECT_EQ(outcome.code, code) << ::testing::PrintToString(arguments) << outcome.err;
    }
    // The agent that root started in nobody's domain was ended by nobody's bootout, while the
    // system job stays loaded.
    EXPECT_FALSE(processExists(started[0].pid));
    EXPECT_EQ(jobs().count("system/com.example.daemon.Job"), 1u);
    EXPECT_EQ(launchctl({"bootout", "system/com.example.daemon.Job"}).code, 0);
}

TEST_F(LaunchdE2E, AnyLocalUserMaySendGarbageAndTheRunnerServesOn)
{
    const auto record = root / "record";
    const std::string service = "gui/" + uid + "/com.example.agent.Job";
    ASSERT_EQ(launchctl({"bootstrap", "gui/" + uid, writeJob(testJob("com.example.agent.Job", record))}).code, 0);
    ASSERT_EQ(waitForStarts(record, 1).size(), 1u);
    const pid_t runner = runnerPid();

    // The socket is open to every user.
    const std::string garbage[] = {
        std::string(launchd::maxRequestSize - 1, '[') + "\n", // deep enough to overflow a recursive parse
        R"({"command":"bootout","domain":)" + std::string(100000, '{') + "\n",
        std::string("\0\xff\x01 binary\n", 12),
        "{}\n",
    };
    // Each line above must get a malformed request reply. The first is exactly maxRequestSize
    // bytes counting its newline, the second nests deeply inside a request, the third holds NUL
    // and other binary bytes, and the fourth is valid JSON with no fields.
    for (auto const& line : garbage) {
        auto client = fixtures::UnixSocket::connectWhenListening(files.socket);
        ASSERT_TRUE(client.valid());
        ASSERT_TRUE(client.write(line));
        const auto reply = client.read(4096);
        EXPECT_NE(reply.find("malformed request"), std::string::npos) << reply;
    }
    // Too long for a request, and a client that leaves at once.
    {
        auto client = fixtures::UnixSocket::connectWhenListening(files.socket);
        // There is no newline within maxRequestSize bytes, so the runner closes the connection
        // instead of answering.
        client.write(std::string(launchd::maxRequestSize + 10, 'x'));
        EXPECT_TRUE(client.closedByPeer());
    }
    // A client that connects and leaves without writing anything.
    fixtures::UnixSocket::connectWhenListening(files.socket).close();

    // The runner is still the same process, and its job is still running and was started only
    // once.
    EXPECT_EQ(runnerPid(), runner);
    EXPECT_EQ(jobs()[service].state, "running");
    auto bootout = launchctl({"bootout", service});
    EXPECT_EQ(bootout.code, 0) << bootout.err;
    EXPECT_EQ(starts(record).size(), 1u) << "the job was started twice";
}

TEST_F(LaunchdE2E, AFailedAcceptIsRetriedAfterAPauseAndServingGoesOn)
{
    const auto record = root / "record";
    const std::string service = "gui/" + uid + "/com.example.agent.Job";
    // The runner inherits the limit from the launchctl that starts it.
    openFileLimit = 32;
    ASSERT_EQ(launchctl({"bootstrap", "gui/" + uid, writeJob(testJob("com.example.agent.Job", record))}).code, 0);
    // Reset so that the launchctl run later for the bootout is not limited.
    openFileLimit.reset();
    ASSERT_EQ(waitForStarts(record, 1).size(), 1u);

    // Clients that never send a line hold the runner's descriptors until it
    // has none left; the rest wait in the backlog.
    std::vector<fixtures::UnixSocket> idle;
    // 64 connections outnumber the 32 descriptors the runner may hold, so its accept runs out of
    // descriptors.
    for (int i = 0; i < 64; ++i) {
        idle.push_back(fixtures::UnixSocket::connectWhenListening(files.socket));
        ASSERT_TRUE(idle.back().valid());
    }
    const auto failures = [&] {
        const auto log = fixtures::readFile(files.log);
        std::size_t count = 0;
        // Counts each occurrence of the log line by searching again from one past the last match.
        for (auto at = log.find("accept failed"); at != std::string::npos; at = log.find("accept failed", at + 1))
            ++count;
        return count;
    };
    ASSERT_TRUE(fixtures::eventually([&] { return failures() > 0; })) << fixtures::readFile(files.log);
    // A tight loop would log thousands of lines by now.
    std::this_thread::sleep_for(1s);
    // Exactly one logged failure after a second, together with a log under 64 KiB, shows that the
    // failed accept was not retried at once.
    EXPECT_EQ(failures(), 1u);
    EXPECT_LT(std::filesystem::file_size(files.log), 64u * 1024);

    // Closing the idle clients frees the runner's descriptors, so its next accept succeeds and the
    // bootout is served.
    idle.clear();
    auto bootout = launchctl({"bootout", service});
    EXPECT_EQ(bootout.code, 0) << bootout.err << fixtures::readFile(files.log);
    EXPECT_NE(fixtures::readFile(files.log).find("accepting again after"), std::string::npos);
}
