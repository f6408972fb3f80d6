#pragma once
// Installing the unattended agent when the technician asks for it.

#include <functional>
#include <string>

namespace corvale::service {

class IUnattendedInstaller {
public:
    // Success, and a text saying what went wrong (empty on success).
    using Callback = std::function<void(bool success, std::string const& message)>;

    virtual ~IUnattendedInstaller() = default;

    // Downloads the agent from `url` and registers it with `arguments`; calls
    // `callback` exactly once, on the main thread.
    virtual void installUnattended(std::string const& url, std::string const& arguments, Callback callback) = 0;
};

} // namespace corvale::service
