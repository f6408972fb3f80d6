#pragma once
// launchctl's exit codes and the texts `launchctl error <code>` prints.
//
// Codes follow launchd's numbering: the small ones are POSIX error numbers as
// launchd's home system numbers them (which is not always Linux's numbering),
// 107 and up are launchd's own. 0 is success; callers rely on nothing else
// than "0 or not", 113 and 125, and the texts.

#include <string>

namespace launchd {

enum ErrorCode : int {
    Success = 0,
    NotPermitted = 1,          // the caller may not act on that domain
    NoSuchFile = 2,            // the property-list file is missing
    IoError = 5,               // anything else; the runner's log has the details
    PermissionDenied = 13,     // the property-list file can't be read
    AlreadyLoaded = 37,        // bootstrap of a service that is already loaded
    Usage = 64,                // bad command line
    InvalidPlist = 109,
    InvalidLabel = 110,
    InvalidProgram = 111,
    NoSuchDomain = 112,
    NoSuchService = 113,
    TemporarilyUnavailable = 125,  // the service is being stopped; try again
    WrongSessionType = 134,    // LimitLoadToSessionType excludes the domain
};

// The text for a code, without the "<code>: " in front; unknown codes give
// "Unknown error: <code>".
std::string errorText(int code);

// "<code>: <text>", the line `launchctl error <code>` prints.
std::string errorLine(int code);

} // namespace launchd
