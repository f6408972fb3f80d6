#include <fcntl.h>
#include <set>
#include <sstream>
#include <unistd.h>

#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/exe.hpp>
#include <boost/process/io.hpp>
#include <gtest/gtest.h>

#include "osapi/close_fds.h"
#include "osapi/safe_pipe.h"

namespace bp = boost::process;
using common::process::CloseFds;
using common::process::SafePipe;

namespace {

struct Run {
    bool started = false;
    int exitCode = -1;
    std::string output;
    std::error_code error;
};

// Runs `program` through the shared helpers, with or without the descriptor rule.
template <class... Extra>
Run run(std::string const& program, std::vector<std::string> const& arguments, Extra&&... extra)
{
    Run result;
    SafePipe pipe;
    std::error_code ec;
    bp::child child(bp::exe = program, bp::args = arguments, bp::std_out > pipe, std::forward<Extra>(extra)..., ec);
    if (ec) {
        result.error = ec;
        return result;
    }
    result.started = true;
    result.exitCode = common::process::communicate(child, pipe, result.output, result.error);
    return result;
}

std::set<int> descriptorsIn(std::string const& listing)
{
    std::set<int> fds;
    std::istringstream lines(listing);
    for (int fd; lines >> fd;)
        fds.insert(fd);
    return fds;
}

bool isCloseOnExec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC);
}

// A descriptor the parent holds without close-on-exec, as a library might.
class StrayDescriptor {
public:
    StrayDescriptor() : fd_(::fcntl(STDERR_FILENO, F_DUPFD, 200)) {}
    ~StrayDescriptor() { ::close(fd_); }
    int fd() const { return fd_; }

private:
    int fd_;
};

} // namespace

TEST(SafePipe, BothEndsAreCloseOnExec)
{
    SafePipe pipe;
    ASSERT_GE(pipe.native_source(), 0);
    ASSERT_GE(pipe.native_sink(), 0);
    EXPECT_TRUE(isCloseOnExec(pipe.native_source()));
    EXPECT_TRUE(isCloseOnExec(pipe.native_sink()));
}

TEST(Communicate, CollectsAllOutputAndTheExitCode)
{
    struct Case {
        const char* script;
        std::size_t outputSize;
        int exitCode;
    };
    const Case cases[] = {
        {"printf hello", 5, 0},
        {"exit 3", 0, 3},
        // More than a pipe holds: the child blocks until the parent reads.
        {"head -c 300000 /dev/zero; exit 7", 300000, 7},
        // Ended by a signal: the signal's number.
        {"printf x; kill -9 $$", 1, 9},
    };
    for (auto const& c : cases) {
        const auto result = run("/bin/sh", {"-c", c.script});
        ASSERT_TRUE(result.started) << c.script;
        EXPECT_FALSE(result.error) << c.script << ": " << result.error.message();
        EXPECT_EQ(result.output.size(), c.outputSize) << c.script;
        EXPECT_EQ(result.exitCode, c.exitCode) << c.script;
    }
    EXPECT_EQ(run("/bin/sh", {"-c", "printf hello"}).output, "hello");
}

TEST(CloseFds, ChildSeesOnlyItsStandardStreams)
{
    StrayDescriptor stray;
    ASSERT_GE(stray.fd(), 200);

    // Without the rule the child inherits it: the listing can see it.
    const auto leaky = run("/bin/ls", {"/proc/self/fd"});
    ASSERT_TRUE(leaky.started);
    EXPECT_TRUE(descriptorsIn(leaky.output).contains(stray.fd()));

    const auto clean = run("/bin/ls", {"/proc/self/fd"}, CloseFds{});
    ASSERT_TRUE(clean.started);
    EXPECT_EQ(clean.exitCode, 0);
    // 0-2, and the folder ls itself opened to list.
    const auto fds = descriptorsIn(clean.output);
    EXPECT_FALSE(fds.contains(stray.fd()));
    EXPECT_LE(*fds.rbegin(), 3) << clean.output;

    // The parent's descriptor is untouched.
    EXPECT_GE(::fcntl(stray.fd(), F_GETFD), 0);
    EXPECT_FALSE(isCloseOnExec(stray.fd()));
}

TEST(CloseFds, MissingProgramIsReportedAsNotStarted)
{
    // The library learns of a failed exec through a pipe of its own, which
    // the descriptor rule must leave working.
    const auto result = run("/nonexistent/program", {}, CloseFds{});
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.error, std::errc::no_such_file_or_directory);
}
