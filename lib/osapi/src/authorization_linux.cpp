#include "osapi/authorization.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace osapi {

namespace {

// pkexec's own exit codes.
constexpr int kPkexecNotAuthorised = 127;
constexpr int kPkexecDialogDismissed = 126;
// sudo's exit code when it did not run the program.
constexpr int kSudoFailed = 1;

// Runs `command` (command[0] is the program) with the inherited descriptors
// other than standard input, output and error closed; its exit code, or -1
// when it could not be started or did not exit normally.
int runAndWait(std::vector<std::string> const& command)
{
    std::vector<char*> argv;
    for (auto const& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> commandOf(std::filesystem::path const& launcher, std::filesystem::path const& tool,
                                   std::vector<std::string> const& arguments, bool separator)
{
    std::vector<std::string> command;
    if (!launcher.empty())
        command.push_back(launcher.string());
    if (separator)
        command.push_back("--");
    command.push_back(tool.string());
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

class Authoriser final : public IAuthoriser {
public:
    explicit Authoriser(AuthoriserSettings settings) : settings_(std::move(settings)) {}

    int executeWithPrivileges(std::filesystem::path const& tool, std::vector<std::string> const& arguments) override
    {
        if (!tool.is_absolute())
            return kAuthorizationToolExecuteFailure;

        if (settings_.runningAsRoot)
            return runAndWait(commandOf({}, tool, arguments, false)) < 0 ? kAuthorizationToolExecuteFailure
                                                                          : kAuthorizationSuccess;

        if (!settings_.pkexec.empty()) {
            switch (runAndWait(commandOf(settings_.pkexec, tool, arguments, false))) {
            case -1: return kAuthorizationToolExecuteFailure;
            case kPkexecNotAuthorised: return kAuthorizationDenied;
            case kPkexecDialogDismissed: return kAuthorizationCanceled;
            default: return kAuthorizationSuccess;
            }
        }

        if (!settings_.sudo.empty()) {
            switch (runAndWait(commandOf(settings_.sudo, tool, arguments, true))) {
            case -1: return kAuthorizationToolExecuteFailure;
            case kSudoFailed: return kAuthorizationDenied;
            default: return kAuthorizationSuccess;
            }
        }
        return kAuthorizationDenied;
    }

private:
    AuthoriserSettings settings_;
};

std::filesystem::path existing(char const* program)
{
    return ::access(program, X_OK) == 0 ? std::filesystem::path(program) : std::filesystem::path();
}

} // namespace

AuthoriserSettings AuthoriserSettings::fromSystem()
{
    return {::geteuid() == 0, existing("/usr/bin/pkexec"), existing("/usr/bin/sudo")};
}

std::unique_ptr<IAuthoriser> createAuthoriser(AuthoriserSettings settings)
{
    return std::make_unique<Authoriser>(std::move(settings));
}

IAuthoriser& systemAuthoriser()
{
    static const std::unique_ptr<IAuthoriser> authoriser = createAuthoriser(AuthoriserSettings::fromSystem());
    return *authoriser;
}

} // namespace osapi
