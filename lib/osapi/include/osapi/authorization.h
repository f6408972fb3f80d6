#pragma once
// Running a program with administrator rights, after the user agreed.
//
// The authoriser decides how a program gets root rights:
//  - a process that already runs as root runs the program itself;
//  - otherwise the program runs through pkexec (the desktop's
//    authentication dialog) or, where there is no pkexec, through sudo;
//    with neither, nobody can be authorised.
// The program always runs from an argument vector, never through a shell,
// with the environment pkexec or sudo give it (they drop ours). The call
// waits until the program has ended.
//
// With credentials no dialog appears: they must be those of the user this
// process runs as (sudo checks only that user's password); the password goes
// to sudo through a pipe, never on a command line, and sudo's remembered
// authorisation is not used. Credentials of another user are refused
// (kAuthorizationDenied) without running anything; a process running as root
// needs none.
//
// Results are the status codes of the system's authorisation services:
//   kAuthorizationSuccess             the program ran with administrator rights
//   kAuthorizationDenied              the user could not be authorised
//                                     (pkexec 127, sudo 1)
//   kAuthorizationCanceled            the user dismissed the dialog (pkexec 126)
//   kAuthorizationToolExecuteFailure  the program (or pkexec/sudo) could not be started
// The program's own exit code is not a result: it reports on its own.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace osapi {

inline constexpr int kAuthorizationSuccess = 0;
inline constexpr int kAuthorizationDenied = -60005;
inline constexpr int kAuthorizationCanceled = -60006;
inline constexpr int kAuthorizationToolExecuteFailure = -60031;

struct AdministratorCredentials {
    std::string userName;
    std::optional<std::string> password;
};

struct PrivilegedRunOptions {
    // None: the user is asked in the desktop's dialog.
    std::optional<AdministratorCredentials> credentials;
    // When set, receives what the program writes to its standard output
    // (appended), which is otherwise ours.
    std::string* output = nullptr;
};

class IAuthoriser {
public:
    virtual ~IAuthoriser() = default;

    // Runs `tool` (an absolute path) with `arguments` as root; one of the
    // status codes above.
    virtual int executeWithPrivileges(std::filesystem::path const& tool, std::vector<std::string> const& arguments,
                                      PrivilegedRunOptions const& options) = 0;

    int executeWithPrivileges(std::filesystem::path const& tool, std::vector<std::string> const& arguments)
    {
        return executeWithPrivileges(tool, arguments, PrivilegedRunOptions{});
    }
};

struct AuthoriserSettings {
    bool runningAsRoot = false;
    std::filesystem::path pkexec; // empty: not available
    std::filesystem::path sudo;   // empty: not available
    std::string userName;         // whose credentials sudo checks

    // The effective user, and "/usr/bin/pkexec" and "/usr/bin/sudo" where they exist.
    static AuthoriserSettings fromSystem();
};

std::unique_ptr<IAuthoriser> createAuthoriser(AuthoriserSettings settings);

// The machine's authoriser (AuthoriserSettings::fromSystem()).
IAuthoriser& systemAuthoriser();

} // namespace osapi
