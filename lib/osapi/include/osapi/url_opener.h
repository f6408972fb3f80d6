#pragma once
// Opening a web address in the browser of the user at the console.
//
// Only http and https addresses are opened (isWebUrl): addresses come from
// outside (the backend, the technician), and one must not open local files,
// network shares or another program's own scheme. The desktop's opener runs
// from an argument vector, never through a shell, as the console user:
//  - a process of that user runs it itself, with its own environment;
//  - a root process runs it with that user's identity and groups, in that
//    user's home, with the environment of that user's desktop session
//    (HOME, USER, LOGNAME, PATH, the console's DISPLAY, XDG_RUNTIME_DIR and
//    the session bus);
//  - with nobody at the console, or for a process of another user, nothing
//    is opened.
// The opener is started detached and not waited for: a browser it starts may
// run for hours.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "osapi/desktop_session.h"

namespace osapi {

// Whether `url` is an absolute http or https address with a host (the scheme
// in any case), free of spaces and control characters.
bool isWebUrl(std::string_view url);

class IUrlOpener {
public:
    virtual ~IUrlOpener() = default;

    // Starts opening `url`. std::errc::invalid_argument for an address that
    // is not a web address, std::errc::no_such_device_or_address with nobody
    // at the console, std::errc::operation_not_permitted when this process
    // may not act for the console user, otherwise the error of starting the
    // opener (ENOENT when it is missing).
    virtual std::error_code openUrl(std::string const& url) = 0;
};

struct UrlOpenerSettings {
    std::filesystem::path program = "/usr/bin/xdg-open";
    // The user at the console; empty for nobody.
    std::function<std::optional<ConsoleUser>()> consoleUser;

    // xdg-open and the machine's desktop session.
    static UrlOpenerSettings fromSystem();
};

std::unique_ptr<IUrlOpener> createUrlOpener(UrlOpenerSettings settings);

} // namespace osapi
