#pragma once
// The device link behind the create-ticket entry: the touch service's
// address with its path replaced by "/api/v1/deviceLink" and its query by
// "deviceTouchToken=<token>", both percent-encoded where they must be; the
// scheme, user information, host, port and fragment are kept.

#include <string>
#include <variant>

namespace corvale::unattended {

struct DeviceLinkError {
    enum class Step { Parse, SetParameters };
    Step step;
    std::string message;
};

// The link, or why `url` gave none (it must be an absolute address).
std::variant<std::string, DeviceLinkError> makeDeviceLink(std::string const& url, std::string const& token);

} // namespace corvale::unattended
