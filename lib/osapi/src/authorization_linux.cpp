#include "osapi/authorization.h"

#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <string_view>

#include "osapi/files.h"
#include "osapi/user_database.h"

extern char** environ;

namespace osapi {

namespace {

// pkexec's own exit codes.
constexpr int kPkexecNotAuthorised = 127;
constexpr int kPkexecDialogDismissed = 126;
// sudo's exit code when it did not run the program.
constexpr int kSudoFailed = 1;

// A pipe whose ends are closed with it, or before.
class Pipe {
public:
    Pipe()
    {
        if (::pipe2(ends_, O_CLOEXEC) != 0)
            ends_[0] = ends_[1] = -1;
    }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    Pipe(Pipe const&) = delete;
    Pipe& operator=(Pipe const&) = delete;

    bool valid() const { return ends_[0] >= 0; }
    int read() const { return ends_[0]; }
    int write() const { return ends_[1]; }
    void closeRead() { closeEnd(0); }
    void closeWrite() { closeEnd(1); }

private:
    void closeEnd(int end)
    {
        if (ends_[end] >= 0)
            ::close(ends_[end]);
        ends_[end] = -1;
    }

    int ends_[2];
};

// Runs `command` (command[0] is the program) with the inherited descriptors
// other than standard input, output and error closed. With `input`, its
// standard input is a pipe holding that text and then ends; with `output`, its
// standard output goes to a pipe read into `output` until it ends. Its exit
// code, or -1 when it could not be started or did not exit normally.
int runAndWait(std::vector<std::string> const& command, std::optional<std::string> const& input,
               std::string* output)
{
    std::vector<char*> argv;
    for (auto const& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The input is small (a password line): it goes into the empty pipe in
    // one piece before the program runs, so writing never waits for a reader.
    std::optional<Pipe> inputPipe;
    if (input) {
        inputPipe.emplace();
        if (!inputPipe->valid() || input->size() > PIPE_BUF)
            return -1;
        ssize_t put;
        do
            put = ::write(inputPipe->write(), input->data(), input->size());
        while (put < 0 && errno == EINTR);
        if (put != static_cast<ssize_t>(input->size()))
            return -1;
        inputPipe->closeWrite();
    }
    std::optional<Pipe> outputPipe;
    if (output && !outputPipe.emplace().valid())
        return -1;

    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    if (inputPipe)
        ::posix_spawn_file_actions_adddup2(&actions, inputPipe->read(), STDIN_FILENO);
    if (outputPipe)
        ::posix_spawn_file_actions_adddup2(&actions, outputPipe->write(), STDOUT_FILENO);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;

    if (outputPipe) {
        outputPipe->closeWrite(); // the program holds the only write end now
        std::error_code error;
        output->append(readUpTo(outputPipe->read(), std::numeric_limits<std::size_t>::max(), error));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> commandOf(std::vector<std::string> launcher, std::filesystem::path const& tool,
                                   std::vector<std::string> const& arguments)
{
    std::vector<std::string> command = std::move(launcher);
    command.push_back(tool.string());
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

class Authoriser final : public IAuthoriser {
public:
    explicit Authoriser(AuthoriserSettings settings) : settings_(std::move(settings)) {}

    int executeWithPrivileges(std::filesystem::path const& tool, std::vector<std::string> const& arguments,
                              PrivilegedRunOptions const& options) override
    {
        if (!tool.is_absolute())
            return kAuthorizationToolExecuteFailure;

        if (settings_.runningAsRoot)
            return runAndWait(commandOf({}, tool, arguments), std::nullopt, options.output) < 0
                       ? kAuthorizationToolExecuteFailure
                       : kAuthorizationSuccess;

        if (options.credentials)
            return withCredentials(*options.credentials, tool, arguments, options.output);

        if (!settings_.pkexec.empty()) {
            switch (runAndWait(commandOf({settings_.pkexec.string()}, tool, arguments), std::nullopt,
                               options.output)) {
            case -1: return kAuthorizationToolExecuteFailure;
            case kPkexecNotAuthorised: return kAuthorizationDenied;
            case kPkexecDialogDismissed: return kAuthorizationCanceled;
            default: return kAuthorizationSuccess;
            }
        }

        if (!settings_.sudo.empty())
            return sudoStatus(
                runAndWait(commandOf({settings_.sudo.string(), "--"}, tool, arguments), std::nullopt, options.output));
        return kAuthorizationDenied;
    }

private:
    // sudo reading the password from standard input (-S), without a prompt
    // text (-p ""), and forgetting what it remembered (-k), so that only the
    // password given here counts.
    int withCredentials(AdministratorCredentials const& credentials, std::filesystem::path const& tool,
                        std::vector<std::string> const& arguments, std::string* output) const
    {
        if (settings_.sudo.empty() || credentials.userName.empty() || credentials.userName != settings_.userName)
            return kAuthorizationDenied;
        return sudoStatus(runAndWait(commandOf({settings_.sudo.string(), "-S", "-k", "-p", "", "--"}, tool, arguments),
                                     credentials.password.value_or("") + "\n", output));
    }

    static int sudoStatus(int exitCode)
    {
        switch (exitCode) {
        case -1: return kAuthorizationToolExecuteFailure;
        case kSudoFailed: return kAuthorizationDenied;
        default: return kAuthorizationSuccess;
        }
    }

    AuthoriserSettings settings_;
};

std::filesystem::path existing(char const* program)
{
    return ::access(program, X_OK) == 0 ? std::filesystem::path(program) : std::filesystem::path();
}

} // namespace

AuthoriserSettings AuthoriserSettings::fromSystem()
{
    const auto user = lookupUser(::geteuid());
    return {::geteuid() == 0, existing("/usr/bin/pkexec"), existing("/usr/bin/sudo"), user ? user->name : ""};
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
