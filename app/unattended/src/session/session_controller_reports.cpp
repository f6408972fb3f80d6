// What the session controller reports of the device: the device update after
// every connection, resumption and rename, the lock and last-user fragments
// on logon-session changes, the ZaravEvaz replies; and the timings tests set.

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <utility>

#include "common/events/events.h"
#include "common/logging/ilogger.h"
#include "common/util/encoding.h"
#include "common/util/strings.h"
#include "osapi/console_user.h"
#include "persistence/json_persistence.h"
#include "qt-platform-core/qt_utils.h"
#include "service-runtime/network/address_info.h"
#include "service-runtime/params/iparams.h"
#include "service-runtime/settings/build_settings.h"
#include "systeminfo/system_information.h"
#include "unattended/session/session_controller.h"
#include "unattended/wire/zaravevaz.h"

namespace corvale::unattended {

namespace {

using State = common::events::LogonSessionChangeEvent::State;

// Copies each character of the text into a byte vector, since the ZaravEvaz replies go out as
// bytes while the serializer yields a string; an empty text gives an empty vector.
std::vector<std::uint8_t> bytesOf(std::string const& text)
{
    return {text.begin(), text.end()};
}

} // namespace

// Builds the complete device message from address info, system information, params and the Qt time
// zone, serializes it to JSON and hands it to the connection with no completion callback.
void SessionController::sendDeviceUpdate(bool)
{
    h7mcommands::DeviceUpdateMsg update;
    update.HostName = addressInfo_->getHostName();
    update.Platform = getPlatform();
    update.TlsInfo = getTlsSupport();
    update.OSName = systemInformation_->GetOSName();
    update.OSVersion = systemInformation_->GetOSVersion();
    update.Version = common::util::programVersion();
    // An unset DeviceName param is sent as an empty string.
    update.DeviceName = params_.getValue("DeviceName", "");
    update.MacAddress = addressInfo_->getAllMacAddresses();
    update.IPAddress = addressInfo_->getIpAddressesString();
    update.SystemModel = systemInformation_->GetSystemModel();
    update.SystemManufacturer = systemInformation_->GetSystemManufacturer();
    update.UserName = systemInformation_->GetCurrentUserName();
    update.Processor = systemInformation_->GetProcessor().name;
    update.BiosVersion = systemInformation_->GetBIOSVersion();
    update.WindowsFolder = systemInformation_->GetWindowsFolder();
    update.SystemFolder = systemInformation_->GetSystemFolder();
    update.UserLocale = systemInformation_->GetUserLocale();
    update.TimeZone = QtUtils::getTimeZone();
    // Memory sizes go out as text from formatBytes, not as raw byte counts.
    update.TotalPhysicalMemory = common::util::formatBytes(systemInformation_->GetTotalPhysicalMemoryInBytes());
    update.AvailablePhysicalMemory = common::util::formatBytes(systemInformation_->GetFreePhysicalMemoryInBytes());
    update.BiosSerialNumber = addressInfo_->getBiosSerialNumber();
    // Locked is true for every logon state other than None, so it follows the last session-change
    // state that handleSessionChangeEvent stored in params.
    update.Locked = getCurrentLogonState() != common::util::LogonState::None;
    update.LastLoggedInUser = getLoggedInUser();

    std::string json;
    // If serialization fails nothing is sent; the failure is only logged.
    if (!persistence::json_serialize(update, json)) {
        logger_->error("Failed to serialize device update to JSON.");
        return;
    }
    logger_->info("Sending device info of: %s", json.c_str());
    connection_->requestSendDeviceUpdate(json, nullptr);
}

// Wraps the overall system info in a ResponseZaravEvazUpdates and sends its JSON bytes along with
// the requestId it was asked with; if serialization fails no reply is sent.
void SessionController::onSystemInfoOverallSystemInfoRequested(common::OverallSystemInfo const& info,
                                                               std::string requestId)
{
    common::quenlocommands::ResponseZaravEvazUpdates response;
    response.payload = info;
    std::string json;
    if (persistence::json_serialize(response, json))
        connection_->requestSendZaravEvazUpdate(bytesOf(json), requestId, nullptr);
}

// History replies carry an empty request id, unlike the overall-info reply above.
void SessionController::onSystemInfoZaravEvazHistoryRequested(common::ZaravEvazHistory const& history)
{
    common::quenlocommands::ResponseZaravEvazHistory response;
    response.payload = history;
    std::string json;
    if (persistence::json_serialize(response, json))
        connection_->requestSendZaravEvazUpdate(bytesOf(json), "", nullptr);
}

// Sends only the Locked fragment over the device-update channel. done is moved to the connection
// only inside the success branch, so it reaches the connection only when serialization works.
void SessionController::sendLockedState(bool locked, std::function<void(bool)> done) const
{
    h7mcommands::DeviceLockedMsg fragment;
    fragment.Locked = locked;
    std::string json;
    if (persistence::json_serialize(fragment, json))
        connection_->requestSendDeviceUpdate(json, std::move(done));
}

// Reports only the last-user fragment, and only when a user name is found: an empty name returns
// before anything is serialized.
void SessionController::sendLastLoggedInUser() const
{
    h7mcommands::LastLoggedInUserMsg fragment;
    fragment.LastLoggedInUser = getLoggedInUser();
    if (fragment.LastLoggedInUser.empty())
        return;
    std::string json;
    if (persistence::json_serialize(fragment, json))
        connection_->requestSendDeviceUpdate(json, nullptr);
}

// With a desktop session set in the options, the user is the one active in that session; otherwise
// it is the process-wide active user name. The name is returned as a wide string.
std::wstring SessionController::getLoggedInUser() const
{
    const auto user = options_.desktopSession ? common::util::GetActiveUser(*options_.desktopSession).name
                                              : common::util::GetActiveUsername();
    return common::util::toWideString(user);
}

// Reads the Service flag (false when unset) and the last stored session-change state (0 when
// unset) from params. With a desktop session, the process's real uid is passed along too.
common::util::LogonState SessionController::getCurrentLogonState() const
{
    const bool service = params_.tryGetValueAs<bool>("Service").value_or(false);
    const auto state = params_.tryGetValueAs<std::int32_t>("LogonSessionChangeEvent").value_or(0);
    if (options_.desktopSession)
        return common::util::getLogonState(*options_.desktopSession, ::getuid(), service, static_cast<State>(state));
    return common::util::getLogonState(service, static_cast<State>(state));
}

void SessionController::handleSessionChangeEvent(std::shared_ptr<common::events::LogonSessionChangeEvent> const& event)
{
    logger_->info("handleSessionChangeEvent: %s, source session id: %u",
                  std::string(common::events::toString(event->state)).c_str(), event->sessionId);
    // UnfilteredStateChanges is dropped before it is stored, so it never replaces the last real
    // state that getCurrentLogonState reads.
    if (event->state == State::UnfilteredStateChanges)
        return;
    // Stored before any send, so a device update built after this point derives Locked from the
    // new state.
    params_.setValueAs<std::int32_t>("LogonSessionChangeEvent", static_cast<std::int32_t>(event->state));
    switch (event->state) {
    case State::Locked:
        sendLockedState(true, nullptr);
        break;
    case State::Unlocked:
    // Unlocking and signing in both report the user first and then clear the lock.
    case State::SignedIn:
        sendLastLoggedInUser();
        sendLockedState(false, nullptr);
        break;
    case State::SignedOut:
        // The stop follows whether or not the fragment could leave.
        sendLockedState(true, [this](bool) { stopSession(common::UnattendedStopReasonType::SignedOut); });
        break;
    // Shutdown stops at once and sends no lock fragment.
    case State::EndSession:
        stopSession(common::UnattendedStopReasonType::SystemShutdown);
        break;
    // Any other state is only stored.
    default:
        break;
    }
}

// Starts from the default timings and applies comma-separated name=milliseconds entries; a later
// entry for the same name replaces an earlier one. For
// "uiAnswerWait=500,,foo=1,authenticationWatchdog=0", uiAnswerWait becomes 500 ms, the empty entry
// is skipped, and "foo=1" and "authenticationWatchdog=0" go to reject.
SessionControllerTimings SessionControllerTimings::parse(std::string_view overrides,
                                                         std::function<void(std::string const&)> const& reject)
{
    SessionControllerTimings timings;
    while (!overrides.empty()) {
        const auto comma = overrides.find(',');
        const auto entry = overrides.substr(0, comma);
        // Without a further comma the rest of the text is taken as the last entry and the loop
        // ends.
        overrides = comma == std::string_view::npos ? std::string_view{} : overrides.substr(comma + 1);
        if (entry.empty())
            continue;
        const auto equals = entry.find('=');
        const auto name = entry.substr(0, equals);
        std::chrono::milliseconds* target = name == "authenticationWatchdog" ? &timings.authenticationWatchdog
                                            : name == "uiAnswerWait"         ? &timings.uiAnswerWait
                                                                             : nullptr;
        // An entry without '=' gets an empty text here; the check below rejects it on the missing
        // '=' alone.
        const auto text = equals == std::string_view::npos ? std::string_view{} : entry.substr(equals + 1);
        long long milliseconds = 0;
        // from_chars accepts no leading space or '+', so " 5" and "+5" fail; "5ms" parses 5 but
        // leaves end short of the text's end.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
        // Rejected: a missing '=', an unknown name, a non-number, trailing characters, and zero or
        // negative values.
        if (equals == std::string_view::npos || !target || error != std::errc{} ||
            end != text.data() + text.size() || milliseconds <= 0) {
            reject(std::string(entry));
            continue;
        }
        *target = std::chrono::milliseconds(milliseconds);
    }
    return timings;
}

// An unset variable parses as an empty string and keeps all defaults; each rejected entry is
// logged as a warning that names the variable.
SessionControllerTimings SessionControllerTimings::fromEnvironment()
{
    constexpr const char* kVariable = "HELMORA_AGENT_TIMINGS";
    const char* value = std::getenv(kVariable);
    auto logger = common::ILogger::create("SessionControllerUnattended");
    return parse(value ? value : "", [&](std::string const& entry) {
        logger->warning("%s entry ignored: %s", kVariable, entry.c_str());
    });
}

} // namespace corvale::unattended
