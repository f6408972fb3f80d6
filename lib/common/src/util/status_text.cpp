/*
 * Turns a numeric status code into readable text. Zero gives an empty string. Any other code gets
 * a generic sentence with the number, plus the fixed explanation that messageFor returns when it
 * knows the code.
 */
#include "common/util/status_text.h"

#include <string_view>

#include <fmt/format.h>

namespace common::util {

namespace {

// Only the listed codes have text; any other code gives an empty view, and toString then leaves
// off the suffix.
std::string_view messageFor(int status)
{
    switch (status) {
    case -4:
        return "The function is not implemented.";
    case -34:
        return "The disk is full.";
    case -36:
        return "An input or output error occurred.";
    case -50:
        return "A parameter passed to the function is not valid.";
    case -108:
        return "Memory could not be allocated.";
    case -128:
        return "The user cancelled the operation.";
    case -25291:
        return "No credential store is available.";
    case -25292:
        return "The credential store cannot be changed.";
    case -25293:
        return "The user name or password is not correct.";
    case -25294:
        return "The credential store could not be found.";
    case -25299:
        return "The item already exists in the credential store.";
    case -25300:
        return "The item could not be found in the credential store.";
    case -25308:
        return "Asking the user is not allowed.";
    case -26275:
        return "The data could not be decoded.";
    case -60005:
        return "The authorisation was denied.";
    case -60006:
        return "The user cancelled the authorisation.";
    case -60007:
        return "The authorisation needs the user, and asking is not allowed.";
    case -60008:
        return "The authorisation failed on an internal error.";
    default:
        return {};
    }
}

} // namespace

std::string toString(const int& status)
{
    // Zero is treated as success, so there is nothing to report.
    if (status == 0)
        return {};
    auto text = fmt::format("The operation could not be completed (status {})", status);
    // For -34 the text is "The operation could not be completed (status -34) - The disk is full.";
    // for -1 only the first part is returned.
    if (const auto message = messageFor(status); !message.empty())
        text += fmt::format(" - {}", message);
    return text;
}

} // namespace common::util
