/*
 * SessionParams reads and writes one session's settings, each kept under a fixed key in the shared
 * IParams store, with no state of its own. Text getters return an empty string when a key has
 * nothing, and typed getters fall back to a default. GetSessionType and GetCompanyId are the only
 * getters that can write to the store, because the company id is created on first read. Setters
 * write straight through, so a later read sees the new value.
 */
#include "service/session/session_params.h"

#include "common/util/identifiers.h"
#include "service-runtime/params/iparams.h"

namespace corvale::service {
namespace {

// A company id made here: 10 characters of digits and letters of both cases.
constexpr std::size_t kCompanyIdLength = 10;

// Reads with an empty default, so callers test empty() rather than whether the key is present.
std::string text(common::IParams const& params, std::string const& key)
{
    return params.getValue(key, "");
}

// Returns defaultValue whenever tryGetValueAs yields no value for the key, so a stored value and a
// missing one can look the same.
template <class T>
T valueOr(common::IParams const& params, std::string const& key, T defaultValue)
{
    return params.tryGetValueAs<T>(key).value_or(defaultValue);
}

} // namespace

std::string SessionParams::GetSessionRequestUrl() const
{
    return text(params_, "WebsiteUrl");
}

// The first non-empty key wins, in the order PinCode, ChannelId, ChannelName. For example, PinCode
// "123" with ChannelId "x" gives 1, and all three empty gives 0.
unsigned SessionParams::GetSessionType() const
{
    if (!GetPinCode().empty()) {
        return 1;
    }
    if (!GetChannelId().empty()) {
        return 2;
    }
    // Because of the GetCompanyId call, asking for the type of a channel session can store a new
    // CompanyId as a side effect.
    if (!GetChannelName().empty()) {
        // A channel session is identified by its company: make sure one exists.
        GetCompanyId();
        return 3;
    }
    return 0;
}

std::string SessionParams::GetPinCode() const
{
    return text(params_, "PinCode");
}

void SessionParams::SetPinCode(std::string const& pinCode) const
{
    params_.setValue("PinCode", pinCode, false);
}

std::string SessionParams::GetChannelId() const
{
    return text(params_, "ChannelId");
}

std::string SessionParams::GetChannelName() const
{
    return text(params_, "ChannelName");
}

// An empty stored value counts as missing and is replaced too. After the first call, every later
// call returns the same stored id.
std::string SessionParams::GetCompanyId() const
{
    auto companyId = text(params_, "CompanyId");
    if (companyId.empty()) {
        companyId = common::util::generateNanoId(kCompanyIdLength, common::util::kDefaultIdAlphabet);
        params_.setValue("CompanyId", companyId, false);
    }
    return companyId;
}

std::string SessionParams::GetCompanyIdEncrypted() const
{
    return text(params_, "CompanyIdEncrypted");
}

std::string SessionParams::GetProduct() const
{
    return text(params_, "Product");
}

std::string SessionParams::GetDeviceName() const
{
    return text(params_, "DeviceName");
}

// getLogonSessionChangeEvent returns 0 both for a stored 0 and for no key, so only this check
// tells the two apart.
bool SessionParams::hasLogonSessionChangeEvent() const
{
    return params_.hasValue("LogonSessionChangeEvent");
}

unsigned SessionParams::getLogonSessionChangeEvent() const
{
    return valueOr<unsigned>(params_, "LogonSessionChangeEvent", 0);
}

void SessionParams::SetLogonSessionChangeEvent(unsigned event) const
{
    params_.setValueAs<unsigned>("LogonSessionChangeEvent", event);
}

std::string SessionParams::GetSessionId() const
{
    return text(params_, "SessionId");
}

void SessionParams::SetSessionId(std::string const& sessionId)
{
    params_.setValue("SessionId", sessionId, false);
}

std::string SessionParams::GetWebsocketUrl() const
{
    return text(params_, "WebsocketUrl");
}

void SessionParams::SetWebsocketUrl(std::string const& url)
{
    params_.setValue("WebsocketUrl", url, false);
}

std::string SessionParams::GetLastEventId() const
{
    return text(params_, "LastEventId");
}

void SessionParams::SetLastEventId(std::string const& eventId)
{
    params_.setValue("LastEventId", eventId, false);
}

bool SessionParams::IsServiceMode() const
{
    return valueOr<bool>(params_, "Service", false);
}

// Behaves like valueOr<bool>; an absent flag reads as false.
bool SessionParams::IsSessionFromUA() const
{
    return params_.tryGetValueAs<bool>("SessionFromUA").value_or(false);
}

bool SessionParams::IsKioskMode() const
{
    return valueOr<bool>(params_, "KioskMode", false);
}

// Pairs with GetWtsStartingSessionId, whose 0 may mean either a stored 0 or no key.
bool SessionParams::HasWtsStartingSessionId() const
{
    return params_.hasValue("WtsStartingSessionId");
}

std::uint64_t SessionParams::GetWtsStartingSessionId() const
{
    return valueOr<std::uint64_t>(params_, "WtsStartingSessionId", 0);
}

std::string SessionParams::GetFileTransferUrl() const
{
    return text(params_, "FileTransferUrl");
}

// Matching is exact and case-sensitive, so "attended" or an empty value yields Unknown.
SessionAttendanceType SessionParams::GetSessionAttendanceType() const
{
    auto const type = text(params_, "SessionType");
    if (type == "Attended") {
        return SessionAttendanceType::Attended;
    }
    if (type == "Unattended") {
        return SessionAttendanceType::Unattended;
    }
    if (type == "Slack") {
        return SessionAttendanceType::Slack;
    }
    if (type == "CustomerAttendedApp") {
        return SessionAttendanceType::CustomerAttendedApp;
    }
    if (type == "LeaveBehind") {
        return SessionAttendanceType::LeaveBehind;
    }
    return SessionAttendanceType::Unknown;
}

unsigned SessionParams::GetApplicationType() const
{
    return valueOr<unsigned>(params_, "ApplicationType", 0);
}

bool SessionParams::GetAgentScreenShareStatus() const
{
    return valueOr<bool>(params_, "AgentScreenShareStarted", false);
}

void SessionParams::SetAgentScreenShareStatus(bool const& started)
{
    params_.setValueAs<bool>("AgentScreenShareStarted", started);
}

bool SessionParams::GetCustomerScreenShareStatus() const
{
    return valueOr<bool>(params_, "CustomerPausedScreenSharing", false);
}

void SessionParams::SetCustomerScreenShareStatus(bool const& paused)
{
    params_.setValueAs<bool>("CustomerPausedScreenSharing", paused);
}

bool SessionParams::GetPremium() const
{
    return valueOr<bool>(params_, "Premium", false);
}

std::string SessionParams::GetSecondaryUrl() const
{
    return text(params_, "WebsiteUrlSecondary");
}

void SessionParams::SetSecondaryUrl(std::string const& url)
{
    params_.setValue("WebsiteUrlSecondary", url, false);
}

std::string SessionParams::GetZeroTrustVaultState() const
{
    return text(params_, "ZeroTrustVaultState");
}

std::string SessionParams::GetBaseUrl() const
{
    return text(params_, "BaseUrl");
}

bool SessionParams::IsFileBrowsePermissionGranted() const
{
    return valueOr<bool>(params_, "FileBrowserPermission", false);
}

void SessionParams::SetFileBrowsePermission(bool const& granted)
{
    params_.setValueAs<bool>("FileBrowserPermission", granted);
}

std::int32_t SessionParams::GetSessionTimeoutInUnconnectedState() const
{
    return valueOr<std::int32_t>(params_, "SessionTimeoutInUnconnectedState", 0);
}

// Tells an absent timeout apart from a stored 0, which GetSessionTimeoutInUnconnectedState would
// report the same way.
bool SessionParams::HasSessionTimeoutInUnconnectedState() const
{
    return params_.hasValue("SessionTimeoutInUnconnectedState");
}

std::string SessionParams::GetElevationFlowId() const
{
    return text(params_, "elevationFlowId");
}

void SessionParams::SetElevationFlowId(std::string const& flowId)
{
    params_.setValue("elevationFlowId", flowId, false);
}

// Unlike the other flags, this one defaults to true, so file sending counts as enabled until the
// key is set to false.
bool SessionParams::GetFileSendingEnabled() const
{
    return valueOr<bool>(params_, "FileSendingEnabled", true);
}

void SessionParams::SetFileSendingEnabled(bool enabled)
{
    params_.setValueAs<bool>("FileSendingEnabled", enabled);
}

bool SessionParams::GetDesktopSessionIdMatchBypass() const
{
    return valueOr<bool>(params_, "DesktopSessionIdMatchBypass", false);
}

// The caller's default applies only when the key yields nothing. For example,
// GetHeartbeatPeriod(5000) returns 5000 with no HeartbeatPeriodInMs stored, and the stored value
// otherwise.
unsigned SessionParams::GetHeartbeatPeriod(unsigned defaultPeriod) const
{
    return valueOr<unsigned>(params_, "HeartbeatPeriodInMs", defaultPeriod);
}

unsigned SessionParams::GetHeartbeatTimeout(unsigned defaultTimeout) const
{
    return valueOr<unsigned>(params_, "HeartbeatTimeoutInMs", defaultTimeout);
}

// The same fallback as the heartbeat getters, read from the PingPeriodInMs and PingTimeoutInMs
// keys.
unsigned SessionParams::GetDataChannelPingPeriod(unsigned defaultPeriod) const
{
    return valueOr<unsigned>(params_, "PingPeriodInMs", defaultPeriod);
}

unsigned SessionParams::GetDataChannelPingTimeout(unsigned defaultTimeout) const
{
    return valueOr<unsigned>(params_, "PingTimeoutInMs", defaultTimeout);
}

// Writes any key with the same false third argument that the named text setters pass.
void SessionParams::setValue(std::string const& key, std::string const& value)
{
    params_.setValue(key, value, false);
}

// The text comes entirely from the store, so it shows every key, including ones no getter here
// reads.
std::string SessionParams::toString() const
{
    return params_.toString();
}

} // namespace corvale::service
