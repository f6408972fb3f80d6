/*
 * Tracks the privacy permissions the app needs, choosing by platform version which ones apply, and
 * polls them on a task queue until all are granted. Construction checks each permission's current
 * status. startCheckingPermissions posts a missing-permissions event, reports the permissions
 * already granted, and schedules one repeating poll per permission. Polls request permissions one
 * at a time in list order, following current_, and only check the others; a permission's status
 * callback runs when it turns granted.
 */
#include "rc/permission_requester.h"

#include <algorithm>
#include <chrono>

#include "common/events/events.h"
#include "common/events/ievent_bus.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/itask_queue.h"
#include "privileges/privacy_permissions.h"

namespace rc {

namespace {

// Each poll task reruns at this interval while it sets reschedule.
constexpr auto kPollInterval = std::chrono::milliseconds(2000);

} // namespace

std::string permissionTypeName(IPermissionRequester::PermissionType type)
{
    switch (type) {
    case IPermissionRequester::PermissionType::Accessibility:
        return "Accessibility";
    case IPermissionRequester::PermissionType::ScreenRecording:
        return "ScreenRecording";
    }
    // Reached only for values outside the enum.
    return "Unknown";
}

PermissionFunctions PermissionFunctions::system()
{
    return {common::util::checkScreenRecordingPermission, common::util::requestScreenRecordingPermission,
            common::util::checkAccessibilityPermission, common::util::requestAccessibilityPermission};
}

PermissionRequester::PermissionRequester(std::unique_ptr<common::ITaskQueue> queue, osapi::PlatformVersion version,
                                         PermissionFunctions functions)
    : PermissionRequester(std::move(queue), version, std::move(functions), common::events::IEventBus::instance())
{
}

PermissionRequester::PermissionRequester(std::unique_ptr<common::ITaskQueue> queue, osapi::PlatformVersion version,
                                         PermissionFunctions functions, common::events::IEventBus& bus)
    : logger_(common::ILogger::create("PermissionRequester")), queue_(std::move(queue)), bus_(bus)
{
    const auto accessibility = Permission{PermissionType::Accessibility, PermissionStatus::NotChecked, false,
                                          functions.requestAccessibility, functions.checkAccessibility, {}};
    // 10.15 and later need screen recording and then accessibility; 10.14 needs accessibility
    // only; earlier versions need none, so all count as granted at once.
    if (version >= osapi::PlatformVersion{10, 15, 0}) {
        permissions_.push_back({PermissionType::ScreenRecording, PermissionStatus::NotChecked, false,
                                functions.requestScreenRecording, functions.checkScreenRecording, {}});
        permissions_.push_back(accessibility);
    } else if (version >= osapi::PlatformVersion{10, 14, 0}) {
        permissions_.push_back(accessibility);
    }

    logger_->debug("The following permissions needed:");
    for (auto const& permission : permissions_)
        logger_->debug("%s", permissionTypeName(permission.type).c_str());
    for (auto& permission : permissions_)
        permission.status = permission.check() ? PermissionStatus::Granted : PermissionStatus::Missing;
}

PermissionRequester::~PermissionRequester()
{
    // Draining the queue keeps a poll from running on this object after it is destroyed.
    queue_->finish(common::EMPTY_TASK, true);
}

std::optional<IPermissionRequester::Permission> PermissionRequester::getPermission(PermissionType type) const
{
    const auto found = std::find_if(permissions_.begin(), permissions_.end(),
                                    [type](Permission const& permission) { return permission.type == type; });
    if (found == permissions_.end())
        return std::nullopt;
    return *found;
}

bool PermissionRequester::areAllPermissionsGranted() const
{
    return std::all_of(permissions_.begin(), permissions_.end(),
                       [](Permission const& permission) { return permission.status == PermissionStatus::Granted; });
}

void PermissionRequester::setPermissionStatusCallback(StatusCallback callback)
{
    // Replaces the callback on every permission; set it before startCheckingPermissions so
    // permissions granted at startup are reported.
    for (auto& permission : permissions_)
        permission.statusCallback = callback;
}

void PermissionRequester::startCheckingPermissions()
{
    if (areAllPermissionsGranted()) {
        logger_->info("Permissions are already granted on startup!");
        postAllGranted();
        return;
    }
    logger_->info("Not all permission is granted!");
    bus_.post(std::make_shared<common::events::RemoteControlPermissionsMissing>());

    for (auto const& permission : permissions_)
        if (permission.status == PermissionStatus::Granted && permission.statusCallback)
            permission.statusCallback(permission.type, true);

    // Positions stay valid because permissions_ is only filled in the constructor.
    for (std::size_t position = 0; position < permissions_.size(); ++position)
        queue_->push([this, position](bool& reschedule, std::size_t) { poll(position, reschedule); }, kPollInterval);
}

void PermissionRequester::poll(std::size_t position, bool& reschedule)
{
    auto& permission = permissions_[position];
    // Only the permission at current_ is requested, and only once; every other poll just checks.
    const bool due = position == current_ && !permission.requested;
    bool granted;
    if (due) {
        granted = permission.request();
        permission.requested = true;
    } else {
        granted = permission.check();
    }
    const auto previous = permission.status;
    permission.status = granted ? PermissionStatus::Granted : PermissionStatus::Missing;

    // current_ moves on when its permission is granted but never past the last one, e.g. with two
    // permissions a granted screen recording moves it from 0 to 1.
    if (current_ + 1 < permissions_.size() && position == current_ && granted)
        ++current_;

    // The callback runs only on a change to granted, not on every granted poll.
    if (granted && previous != PermissionStatus::Granted) {
        logger_->debug("Permission %s granted", permissionTypeName(permission.type).c_str());
        if (permission.statusCallback)
            permission.statusCallback(permission.type, true);
    }

    // Any poll task that finds all granted posts the event and stops rescheduling.
    if (areAllPermissionsGranted()) {
        postAllGranted();
        return;
    }
    reschedule = true;
}

void PermissionRequester::postAllGranted()
{
    bus_.post(std::make_shared<common::events::AllPermissionsGranted>());
}

} // namespace rc
