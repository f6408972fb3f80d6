// A client process that really crashes, its handler program, and the
// reports they leave in the database.
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "crashpad/crash_report.h"
#include "crashpad/crash_report_database.h"
#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// The values hold a space and a '%' so that escaping is exercised through the handler arguments
// and the report file.
const std::map<std::string, std::string> kAnnotations = {
    {"format", "minidump"}, {"version", "5.14.0.1361"}, {"sessionid", "session 1"}, {"deviceid", "d%1"}};

std::vector<pid_t> handlersOf(pid_t parent)
{
    return fixtures::childProcesses(parent, "crashpad_handle");
}

class CrashClient : public ::testing::Test {
protected:
    std::filesystem::path database() const { return temp_ / "AppCrashReportDB"; }

    // Starts the crasher and waits until its handler runs.
    void start(std::string const& url = "", bool restartable = true)
    {
        // The order matches the crasher's command line: handler, database, address, restartable
        // flag, then key=value pairs.
        std::vector<std::string> arguments = {CRASHPAD_TEST_CRASHER_PATH, CRASHPAD_HANDLER_PATH, database().string(),
                                              url, restartable ? "1" : "0"};
        for (auto const& [key, value] : kAnnotations)
            arguments.push_back(key + "=" + value);
        crasher_ = std::make_unique<fixtures::ChildProcess>(arguments, temp_ / "crasher.out");
        ASSERT_TRUE(fixtures::eventually([this] { return output().find("started ") != std::string::npos; }));
        // Waiting first for any "started " line lets a failed start show the output instead of
        // timing out.
        ASSERT_NE(output().find("started 1"), std::string::npos) << output();
    }

    std::string output() const { return fixtures::readFile(temp_ / "crasher.out"); }

    // How often a handler of the crasher said it was ready (its standard error is the crasher's).
    std::size_t readyLines() const
    {
        const auto text = output();
        // The crasher and its handlers share one output file, so counting the line for this pid
        // counts the handler starts.
        const std::string line = "crashpad_handler: ready for process " + std::to_string(crasher_->pid()) + "\n";
        std::size_t count = 0;
        // The search resumes one past each hit, so every occurrence is counted once.
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++count;
        return count;
    }

    // Tells the crasher to crash, expects it to end by `signal`.
    void crash(std::string const& command, int signal)
    {
        ASSERT_TRUE(crasher_->writeInput(command + "\n"));
        const auto status = crasher_->wait();
        ASSERT_TRUE(status) << "the crasher did not end";
        // The process must die by the original signal, not by exiting, once the crash has been
        // handled.
        ASSERT_TRUE(WIFSIGNALED(*status)) << output();
        EXPECT_EQ(WTERMSIG(*status), signal);
    }

    std::vector<crashpad::CrashReport> pendingReports() const
    {
        std::vector<crashpad::CrashReport> reports;
        // Each listed file must parse. A failure is reported, but the other reports are still
        // collected.
        for (auto const& file : crashpad::CrashReportDatabase::Initialize(database())->PendingReports()) {
            auto report = crashpad::ParseCrashReport(fixtures::readFile(file.path));
            EXPECT_TRUE(report) << file.path;
            if (report)
                reports.push_back(std::move(*report));
        }
        return reports;
    }

    fixtures::TempDir temp_;
    std::unique_ptr<fixtures::ChildProcess> crasher_;
};

} // namespace

TEST_F(CrashClient, AFatalSignalLeavesAReportWithTheAnnotations)
{
    struct Case {
        const char* command;
        int signal;
        bool onMainThread;
    } cases[] = {
        {"segv", SIGSEGV, true},
        {"thread-segv", SIGSEGV, false},
        {"abort", SIGABRT, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        // The database is wiped for each case, so exactly one report is expected.
        std::filesystem::remove_all(database());
        start();
        const pid_t pid = crasher_->pid();
        crash(c.command, c.signal);

        const auto reports = pendingReports();
        ASSERT_EQ(reports.size(), 1u);
        auto const& report = reports[0];
        EXPECT_EQ(report.pid, pid);
        // On the main thread the thread id equals the pid. The second thread has its own id.
        EXPECT_EQ(report.tid == pid, c.onMainThread);
        EXPECT_EQ(report.signal, c.signal);
        if (c.signal == SIGSEGV) {
            // Only the SIGSEGV cases carry the crasher's fault address of 8.
            EXPECT_EQ(report.address, 8u);
        }
        EXPECT_EQ(report.annotations, kAnnotations);
        EXPECT_EQ(report.processName, "crashpad-test-c"); // the kernel keeps 15 characters
        // The maps text still holds the full program name.
        EXPECT_NE(report.maps.find("crashpad-test-crasher"), std::string::npos);
        EXPECT_NE(report.instructionPointer, 0u);
        EXPECT_EQ(report.stackStart, report.stackPointer);
        EXPECT_FALSE(report.stack.empty());
        EXPECT_TRUE(std::filesystem::is_empty(database() / "new"));
    }
}

TEST_F(CrashClient, ADisabledRecordLeavesNoReport)
{
    start();
    const auto handlers = handlersOf(crasher_->pid());
    ASSERT_EQ(handlers.size(), 1u);
    // The test waits for the crasher to echo "disabled" so the flag is set before it crashes.
    ASSERT_TRUE(crasher_->writeInput("disable\n"));
    ASSERT_TRUE(fixtures::eventually([this] { return output().find("disabled") != std::string::npos; }));
    crash("abort", SIGABRT);
    // The handler ends once its client has gone; by then it would have written.
    ASSERT_TRUE(fixtures::eventually([&] { return !fixtures::isRunning(handlers[0]); }));
    EXPECT_TRUE(pendingReports().empty());
}

TEST_F(CrashClient, TheHandlerIsRestartedWhenItDies)
{
    start();
    // This is recorded so the restarted handler can be told apart from the killed one.
    const auto first = handlersOf(crasher_->pid());
    ASSERT_EQ(first.size(), 1u);
    ::kill(first[0], SIGKILL);
    // The new handler is registered before it says it is ready.
    ASSERT_TRUE(fixtures::eventually([&] { return readyLines() == 2; })) << output();
    const auto second = handlersOf(crasher_->pid());
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first[0]);
    crash("segv", SIGSEGV);
    // A report still arrives through the second handler with the same annotations, so the restart
    // keeps the original options.
    ASSERT_EQ(pendingReports().size(), 1u);
    EXPECT_EQ(pendingReports()[0].annotations, kAnnotations);
}

TEST_F(CrashClient, ANonRestartableHandlerStaysDead)
{
    start("", false);
    const auto first = handlersOf(crasher_->pid());
    ASSERT_EQ(first.size(), 1u);
    ::kill(first[0], SIGKILL);
    ASSERT_TRUE(fixtures::eventually([&] { return !fixtures::isRunning(first[0]); }));
    std::this_thread::sleep_for(700ms); // longer than the restart interval
    // With restarting off, no handler remains, and so no report can be written.
    EXPECT_TRUE(handlersOf(crasher_->pid()).empty());
    crash("segv", SIGSEGV);
    EXPECT_TRUE(pendingReports().empty());
}
