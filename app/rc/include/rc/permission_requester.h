#pragma once
// The privacy permissions the remote-control process needs, and asking for
// them until they are granted.
//
// Which permissions are needed depends on the platform version
// (osapi/platform_version.h): from 10.15 screen recording, then
// accessibility; 10.14 accessibility only; before, none. The requester tests
// them when it is made. startCheckingPermissions() posts
// AllPermissionsGranted when all are granted (and stops there), else
// RemoteControlPermissionsMissing, reports the ones already granted to the
// status callback, and starts one polling task per permission, every 2000 ms
// on its queue. The permissions are asked for one at a time in list order,
// each request function at most once; the others are only checked. A
// permission that becomes granted is reported to the status callback; every
// polling task stops, posting AllPermissionsGranted, once all are granted.
//
// Everything runs on the main thread, through the requester's queue.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "osapi/platform_version.h"

namespace common {
class ILogger;
class ITaskQueue;
namespace events {
class IEventBus;
}
} // namespace common

namespace rc {

class IPermissionRequester {
public:
    enum class PermissionType { Accessibility = 0, ScreenRecording = 1 };
    enum class PermissionStatus { Granted = 0, Missing = 1, NotChecked = 2 };
    using StatusCallback = std::function<void(PermissionType, bool granted)>;

    struct Permission {
        PermissionType type{};
        PermissionStatus status = PermissionStatus::NotChecked;
        bool requested = false;
        std::function<bool()> request; // asks the system; whether granted
        std::function<bool()> check;   // tests without asking
        StatusCallback statusCallback;
    };

    virtual ~IPermissionRequester() = default;

    virtual std::vector<Permission> getPermissions() const = 0;
    virtual std::optional<Permission> getPermission(PermissionType type) const = 0;
    virtual void startCheckingPermissions() = 0;
    // True also when no permission is needed.
    virtual bool areAllPermissionsGranted() const = 0;
    virtual void setPermissionStatusCallback(StatusCallback callback) = 0;
};

// "Accessibility", "ScreenRecording", or "Unknown".
std::string permissionTypeName(IPermissionRequester::PermissionType type);

// How the permissions are tested and asked for; system() uses the privileges
// library's checks (privileges/privacy_permissions.h).
struct PermissionFunctions {
    std::function<bool()> checkScreenRecording;
    std::function<bool()> requestScreenRecording;
    std::function<bool()> checkAccessibility;
    std::function<bool()> requestAccessibility;

    static PermissionFunctions system();
};

class PermissionRequester final : public IPermissionRequester {
public:
    PermissionRequester(std::unique_ptr<common::ITaskQueue> queue,
                        osapi::PlatformVersion version = osapi::platformVersion(),
                        PermissionFunctions functions = PermissionFunctions::system());
    // Posts to `bus` in place of the process's event bus.
    PermissionRequester(std::unique_ptr<common::ITaskQueue> queue, osapi::PlatformVersion version,
                        PermissionFunctions functions, common::events::IEventBus& bus);
    // Drops the pending polling tasks.
    ~PermissionRequester() override;

    std::vector<Permission> getPermissions() const override { return permissions_; }
    std::optional<Permission> getPermission(PermissionType type) const override;
    void startCheckingPermissions() override;
    bool areAllPermissionsGranted() const override;
    void setPermissionStatusCallback(StatusCallback callback) override;

private:
    void poll(std::size_t position, bool& reschedule);
    void postAllGranted();

    std::unique_ptr<common::ILogger> logger_;
    std::unique_ptr<common::ITaskQueue> queue_;
    common::events::IEventBus& bus_;
    std::vector<Permission> permissions_;
    std::size_t current_ = 0;
};

} // namespace rc
