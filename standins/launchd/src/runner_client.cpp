#include "launchd/runner_client.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "child_setup.h"
#include "launchd/errors.h"
#include "launchd/runner.h"

namespace launchd {

namespace {

namespace asio = boost::asio;
using Local = asio::local::stream_protocol;

// How long launchctl tries to reach a runner it has started.
constexpr auto startTimeout = std::chrono::seconds(10);
constexpr auto retryPause = std::chrono::milliseconds(20);

enum class Exchange { Answered, NoRunner, Lost };

// One attempt: connect, send, read the reply. NoRunner when nobody listens,
// Lost when the runner went away before it answered (it was ending).
Exchange exchange(std::string const& line, RunnerFiles const& files, Reply& reply, std::string& error)
{
    asio::io_context io;
    Local::socket socket(io);
    boost::system::error_code ec;
    socket.connect(Local::endpoint(files.socket.string()), ec);
    if (ec) {
        error = files.socket.string() + ": " + ec.message();
        return Exchange::NoRunner;
    }
    asio::write(socket, asio::buffer(line), ec);
    std::string answer;
    if (!ec)
        asio::read_until(socket, asio::dynamic_buffer(answer, maxRequestSize), '\n', ec);
    if (ec) {
        error = "the job runner went away: " + ec.message();
        return Exchange::Lost;
    }
    auto decoded = decodeReply(std::string_view(answer).substr(0, answer.find('\n')));
    reply = decoded ? *decoded : Reply{IoError, "malformed reply from the job runner"};
    return Exchange::Answered;
}

// Starts the runner as a child in a session of its own, its output going to
// the runner's log. It outlives this process.
pid_t startRunner(RunnerFiles const& files, std::filesystem::path const& program, std::string& error)
{
    if (!prepareRunnerDir(files.dir, error))
        return -1;
    const int log = openForAppend(files.log, 0644);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (log < 0 || devNull < 0) {
        error = files.log.string() + ": " + std::strerror(errno);
        if (log >= 0)
            ::close(log);
        if (devNull >= 0)
            ::close(devNull);
        return -1;
    }
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};

    const pid_t pid = ::fork();
    if (pid == 0) {
        setUpDetachedChild(devNull, log, log);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    if (pid < 0)
        error = std::string("cannot start the job runner: ") + std::strerror(errno);
    ::close(log);
    ::close(devNull);
    return pid;
}

} // namespace

std::optional<Reply> askRunner(Request const& request, RunnerFiles const& files, StartRunner start,
    std::filesystem::path const& runnerProgram)
{
    const std::string line = encode(request) + "\n";
    const auto deadline = std::chrono::steady_clock::now() + startTimeout;
    pid_t runner = 0;
    std::string error;
    for (;;) {
        Reply reply;
        const auto outcome = exchange(line, files, reply, error);
        if (outcome == Exchange::Answered)
            return reply;
        if (outcome == Exchange::NoRunner && start == StartRunner::No)
            return std::nullopt;
        if (std::chrono::steady_clock::now() > deadline)
            return Reply{IoError, error};

        // A runner that is ending still holds the lock for a moment, so the
        // one started here may give up at once; then start another.
        int status = 0;
        if (runner > 0 && ::waitpid(runner, &status, WNOHANG) == runner) {
            runner = 0;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != RunnerAlreadyRunning)
                return Reply{IoError, "the job runner could not start, see " + files.log.string()};
        }
        if (runner == 0 && start == StartRunner::IfNeeded) {
            runner = startRunner(files, runnerProgram, error);
            if (runner < 0)
                return Reply{IoError, error};
        }
        std::this_thread::sleep_for(retryPause);
    }
}

} // namespace launchd
