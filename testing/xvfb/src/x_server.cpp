/*
 * Starts an X server as a child process for tests, waits until it reports its display number on a
 * pipe, and runs client programs against that display. start forks and execs the server with
 * -displayfd 3, reads the number from the pipe and stores ":" plus it in display_. stop terminates
 * and reaps the child, and the destructor calls it. PrivateXvfb hands its arguments to the
 * constructor. DummyXorg passes an empty list, writes its config into folder() and then calls
 * start itself.
 */
#include "xvfb/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <stdexcept>
#include <thread>


extern char** environ;

namespace fixtures {

namespace {

using namespace std::chrono_literals;

// The display's number is on the pipe once the server is ready. On a loaded
// machine Xorg may take several seconds.
constexpr auto kStartTimeout = 60s;

// Builds the null-terminated char* array that execve and posix_spawn take; the pointers point into
// `arguments`, so that vector must outlive them and stay unchanged.
std::vector<char*> argumentPointers(std::vector<std::string>& arguments)
{
    std::vector<char*> pointers;
    for (auto& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The path of `name` in PATH; empty when it is not there.
std::string findProgram(std::string const& name)
{
    char const* path = std::getenv("PATH");
    // Tries each folder in order, e.g. PATH "/a:/b" tries "/a/Xvfb" then "/b/Xvfb"; the last
    // folder has no ':' so find gives npos and substr takes the rest.
    std::string_view folders = path ? path : "/usr/bin:/bin";
    while (true) {
        auto const end = folders.find(':');
        std::string const candidate = std::string(folders.substr(0, end)) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string_view::npos)
            return {};
        folders.remove_prefix(end + 1);
    }
}

// Waits up to `timeout` for `pid` to end.
bool reaped(pid_t pid, std::chrono::milliseconds timeout)
{
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        pid_t const done = ::waitpid(pid, &status, WNOHANG);
        // ECHILD also counts as ended: there is no such child left to wait for, so waiting longer
        // cannot succeed.
        if (done == pid || (done < 0 && errno == ECHILD))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
}

} // namespace

XServer::XServer(std::vector<std::string> arguments) : logFile_(folder_ / "server.log")
{
    if (!arguments.empty())
        start(std::move(arguments));
}

void XServer::start(std::vector<std::string> arguments)
{
    // Both ends are close-on-exec; only the write end, moved to descriptor 3 in the child, reaches
    // the server.
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    arguments.push_back("-displayfd");
    arguments.push_back("3");

    std::string const program = findProgram(arguments[0]);
    int const output = ::open(logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int const nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    auto pointers = argumentPointers(arguments);
    pid_t const parent = ::getpid();
    // Forks only when the program was found and both files opened; otherwise pid_ stays -1 and the
    // throw below follows once the descriptors are closed.
    pid_ = program.empty() || output < 0 || nothing < 0 ? -1 : ::fork();
    if (pid_ == 0) {
        // The server goes with the test that started it, also when the test crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal will ever come, so the
        // child gives up.
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(nothing, 0);
        ::dup2(output, 1);
        ::dup2(output, 2);
        // dup2 onto the same descriptor would leave close-on-exec set, so the flag is cleared
        // instead.
        if (pipe[1] == 3)
            ::fcntl(3, F_SETFD, 0);
        else
            ::dup2(pipe[1], 3);
        ::close_range(4, ~0U, 0);
        ::execve(program.c_str(), pointers.data(), environ);
        ::_exit(127);
    }
    // The parent must drop its write end, or read would never see end of file when the server
    // exits without writing.
    for (int fd : {output, nothing, pipe[1]})
        if (fd >= 0)
            ::close(fd);
    if (pid_ < 0) {
        ::close(pipe[0]);
        throw std::runtime_error("cannot start " + arguments[0]);
    }

    std::string number;
    auto const deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // Collects bytes until a newline, e.g. "1\n" gives display ":1"; a timeout, poll error or end
    // of file stops the loop early.
    while (number.empty() || number.back() != '\n') {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{pipe[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[16];
        auto const count = ::read(pipe[0], buffer, sizeof buffer);
        if (count <= 0)
            break;
        number.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipe[0]);
    // Stops the server and puts the log's end in the error message.
    if (number.empty() || number.back() != '\n') {
        stop();
        throw std::runtime_error(arguments[0] + " did not come up:\n" + log());
    }
    number.pop_back();
    display_ = ":" + number;
}

XServer::~XServer()
{
    stop();
}

void XServer::stop()
{
    // Nothing to do before start or after an earlier stop, which leaves pid_ at -1.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    // SIGTERM gets 20 seconds to work before SIGKILL.
    if (!reaped(pid_, 20s)) {
        ::kill(pid_, SIGKILL);
        reaped(pid_, 20s);
    }
    pid_ = -1;
}

std::string XServer::log() const
{
    return readFileEnd(logFile_, 4000);
}

bool XServer::run(std::string const& program, std::vector<std::string> const& arguments) const
{
    std::vector<std::string> command{program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment;
    // Drops any inherited DISPLAY so the one added below is the only one.
    for (char** variable = environ; *variable; ++variable)
        if (std::string_view(*variable).substr(0, 8) != "DISPLAY=")
            environment.emplace_back(*variable);
    environment.push_back("DISPLAY=" + display_);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0); // reports are not the test's output
    // Stdout goes to /dev/null; stderr stays inherited and descriptors from 3 up are closed.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    auto pointers = argumentPointers(command);
    auto environmentPointers = argumentPointers(environment);
    pid_t pid = -1;
    int const failed =
        ::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        return false;
    int status = 0;
    // Retries only when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A client ended by a signal, or exiting with non-zero status, counts as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One screen at depth 24, e.g. 800 by 600 gives "800x600x24".
PrivateXvfb::PrivateXvfb(unsigned width, unsigned height)
    : XServer({"Xvfb", "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten",
               "tcp", "-noreset"})
{
}

// The empty list keeps the base constructor from starting anything before xorg.conf exists.
DummyXorg::DummyXorg() : XServer({})
{
    // Room for three monitors side by side or two above each other; the
    // dummy driver keeps the whole virtual screen in its video memory.
    writeFile(folder() / "xorg.conf", R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1920x1080"
    Virtual 5760 2160
  EndSubSection
EndSection
)");
    std::filesystem::create_directory(folder() / "xorg.conf.d");
    start({"Xorg", "-config", (folder() / "xorg.conf").string(), "-configdir", (folder() / "xorg.conf.d").string(),
           "-logfile", (folder() / "Xorg.log").string(), "-nolisten", "tcp", "-noreset", "-novtswitch", "-keeptty"});
}

void DummyXorg::twoMonitors(SecondMonitor where) const
{
    // Right puts the primary at 0x0 and DUMMY1 at 1920x0; Left swaps the positions, so DUMMY1 sits
    // left of the primary.
    bool const right = where == SecondMonitor::Right;
    std::string const mainAt = right ? "0x0" : "1920x0";
    std::string const secondAt = right ? "1920x0" : "0x0";
    xrandr({"--addmode", "DUMMY1", "1920x1080"}); // fails harmlessly once the mode is there
    if (!xrandr({"--output", "DUMMY0", "--mode", "1920x1080", "--pos", mainAt, "--primary", "--output", "DUMMY1",
                    "--mode", "1920x1080", "--pos", secondAt}))
        throw std::runtime_error("xrandr could not set up two monitors on " + display());
    // A full query makes the driver probe its outputs: until then the server
    // reports DUMMY1 as disconnected to clients that ask for the current state.
    xrandr({"--query"});
}

} // namespace fixtures
