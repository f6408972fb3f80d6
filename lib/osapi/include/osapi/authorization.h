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
// Results are the status codes of the system's authorisation services:
//   kAuthorizationSuccess             the program ran with administrator rights
//   kAuthorizationDenied              the user could not be authorised
//                                     (pkexec 127, sudo 1)
//   kAuthorizationCanceled            the user dismissed the dialog (pkexec 126)
//   kAuthorizationToolExecuteFailure  the program (or pkexec/sudo) could not be started
// The program's own exit code is not a result: it reports on its own.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace osapi {

inline constexpr int kAuthorizationSuccess = 0;
inline constexpr int kAuthorizationDenied = -60005;
inline constexpr int kAuthorizationCanceled = -60006;
inline constexpr int kAuthorizationToolExecuteFailure = -60031;

class IAuthoriser {
public:
    virtual ~IAuthoriser() = default;

    // Runs `tool` (an absolute path) with `arguments` as root; one of the
    // status codes above.
    virtual int executeWithPrivileges(std::filesystem::path const& tool, std::vector<std::string> const& arguments) = 0;
};

struct AuthoriserSettings {
    bool runningAsRoot = false;
    std::filesystem::path pkexec; // empty: not available
    std::filesystem::path sudo;   // empty: not available

    // The effective user, and "/usr/bin/pkexec" and "/usr/bin/sudo" where they exist.
    static AuthoriserSettings fromSystem();
};

std::unique_ptr<IAuthoriser> createAuthoriser(AuthoriserSettings settings);

// The machine's authoriser (AuthoriserSettings::fromSystem()).
IAuthoriser& systemAuthoriser();

} // namespace osapi
