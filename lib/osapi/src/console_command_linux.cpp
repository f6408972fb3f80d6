/*
 * Starts a program through fork and execve, optionally under a console user's identity and a
 * session environment, and either waits for its exit status or detaches it through a second fork.
 * runCommand builds the argument and environment arrays, the identity and the descriptors before
 * forking, so that the child calls only async-signal-safe functions. A close-on-exec pipe carries
 * the child's errno back when a step before exec fails, and it closes without data once exec
 * succeeds.
 */
#include "console_command.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "osapi/close_fds.h"
#include "osapi/user_database.h"

extern char** environ;

namespace osapi::detail {
namespace {

struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::string home;
};

// A small fresh environment instead of ours, e.g. uid 1000 gives XDG_RUNTIME_DIR=/run/user/1000
// and a bus at /run/user/1000/bus; DISPLAY, LANG and LC_ALL are added only when known.
std::vector<std::string> sessionEnvironment(ConsoleUser const& user, std::string const& home)
{
    const auto uid = std::to_string(user.uid);
    std::vector<std::string> environment = {
        "HOME=" + home,
        "USER=" + user.name,
        "LOGNAME=" + user.name,
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "XDG_RUNTIME_DIR=/run/user/" + uid,
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/" + uid + "/bus",
    };
    if (const auto display = consoleDisplayName(DesktopSessionSettings::fromEnvironment()))
        environment.push_back("DISPLAY=" + *display);
    for (const char* name : {"LANG", "LC_ALL"})
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    return environment;
}

// The pointers alias `texts`, which must stay alive and unchanged until execve; the trailing null
// ends the array as execve requires.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (auto& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// In the child only (async-signal-safe from here on): reports errno through
// `report` and ends.
[[noreturn]] void failChild(int report)
{
    // errno is saved first so that the write can't change what gets reported; if the write fails,
    // the parent has only the exit status 127 to go on.
    const int error = errno;
    [[maybe_unused]] auto written = ::write(report, &error, sizeof error);
    ::_exit(127);
}

[[noreturn]] void execChild(std::vector<char*> const& argv, std::vector<char*> const& envp,
                            std::optional<Identity> const& identity, int input, int report)
{
    // The descriptor from open carries O_CLOEXEC, but its dup2 copy on standard input does not, so
    // the program keeps it.
    if (::dup2(input, STDIN_FILENO) < 0)
        failChild(report);
    // Runs after dup2 so that standard input is left open.
    common::process::closeFds();
    if (identity) {
        // Groups and gid must change before setuid, since after root is given up they can no
        // longer be changed.
        if (::setgroups(identity->groups.size(), identity->groups.data()) != 0 || ::setgid(identity->gid) != 0
            || ::setuid(identity->uid) != 0)
            failChild(report);
        // A home folder that can't be entered falls back to "/".
        if (::chdir(identity->home.c_str()) != 0 && ::chdir("/") != 0)
            failChild(report);
    }
    ::execve(argv[0], argv.data(), envp.data());
    failChild(report);
}

int waitFor(pid_t pid)
{
    int status = 0;
    // A wait cut short by a signal is retried; any other failure yields -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

} // namespace

std::error_code runCommand(std::vector<std::string> const& command, std::optional<ConsoleUser> const& user, Wait wait,
                           std::error_category const& failure)
{
    // execve does no PATH search, so the program must be named by an absolute path.
    if (command.empty() || command.front().empty() || command.front().front() != '/')
        return std::make_error_code(std::errc::invalid_argument);

    // Everything the child needs is made before the fork.
    std::optional<Identity> identity;
    std::vector<std::string> environment;
    // Switching identity happens only when running as root and targeting someone other than root;
    // otherwise the program inherits this process's identity and environment.
    if (user && ::geteuid() == 0 && user->uid != 0) {
        const auto entry = lookupUser(user->uid);
        identity = Identity{user->uid, user->gid, {}, entry ? entry->home : "/"};
        if (entry)
            identity->groups = groupsOf(*entry);
        // With no account entry, or an entry with no groups, the user's primary group is the only
        // one.
        if (identity->groups.empty())
            identity->groups.push_back(user->gid);
        environment = sessionEnvironment(*user, identity->home);
    } else {
        for (char** variable = environ; variable && *variable; ++variable)
            environment.emplace_back(*variable);
    }
    // pointers needs mutable strings, so it works on a copy of the arguments.
    auto arguments = command;
    const auto argv = pointers(arguments);
    const auto envp = pointers(environment);

    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input < 0)
        return {errno, std::system_category()};
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(input);
        return {error, std::system_category()};
    }

    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        if (wait == Wait::Detached) {
            // The program's parent ends at once, so that nobody has to reap it.
            ::setsid();
            // The intermediate child exits at once and is reaped below, and the program, now in
            // its own session, is left to be adopted by init.
            const pid_t program = ::fork();
            if (program < 0)
                failChild(report[1]);
            if (program > 0)
                ::_exit(0);
        }
        execChild(argv, envp, identity, input, report[1]);
    }
    // Saved before the close calls, which could overwrite errno.
    const int forkError = errno;
    ::close(input);
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return {forkError, std::system_category()};
    }

    // The report pipe closes with a successful exec; before that, it carries errno.
    int childError = 0;
    ssize_t got;
    // read returns 0 once every copy of the write end is gone, which a successful exec brings
    // about.
    do
        got = ::read(report[0], &childError, sizeof childError);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);

    const int status = waitFor(child);
    // A report from the child outranks any exit status.
    if (got == static_cast<ssize_t>(sizeof childError))
        return {childError, std::system_category()};
    // In detached mode the status belongs to the intermediate child, so it says nothing about the
    // program.
    if (wait == Wait::Detached)
        return {};
    if (status < 0)
        return {ECHILD, std::system_category()};
    if (WIFEXITED(status))
        return WEXITSTATUS(status) == 0 ? std::error_code() : std::error_code(WEXITSTATUS(status), failure);
    // Death by a signal maps to 128 plus its number, e.g. SIGKILL (9) gives 137 in the `failure`
    // category.
    return {128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0), failure};
}

} // namespace osapi::detail
