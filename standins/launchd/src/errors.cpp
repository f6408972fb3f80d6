/*
 * Maps each launchctl exit code of errors.h to its fixed text, and builds the "<code>: <text>"
 * line that launchctl prints from that text.
 */
#include "launchd/errors.h"

#include <fmt/format.h>

namespace launchd {

std::string errorText(int code)
{
    switch (code) {
    case Success: return "Success";
    case NotPermitted: return "Operation not permitted";
    case NoSuchFile: return "No such file or directory";
    case IoError: return "Input/output error";
    case PermissionDenied: return "Permission denied";
    case AlreadyLoaded: return "Operation already in progress";
    case Usage: return "Usage error";
    case InvalidPlist: return "Invalid property list";
    case InvalidLabel: return "Invalid or missing service identifier";
    case InvalidProgram: return "Invalid or missing Program/ProgramArguments";
    case NoSuchDomain: return "Could not find specified domain";
    case NoSuchService: return "Could not find specified service";
    case TemporarilyUnavailable: return "Service is temporarily unavailable";
    case WrongSessionType: return "Service cannot load in requested session";
    // Any other value, e.g. 42, gives "Unknown error: 42", so errorLine(42) yields "42: Unknown
    // error: 42".
    default: return fmt::format("Unknown error: {}", code);
    }
}

std::string errorLine(int code)
{
    return fmt::format("{}: {}", code, errorText(code));
}

} // namespace launchd
