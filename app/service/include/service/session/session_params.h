#pragma once
// The session's settings as the attended service and its session controller
// read and write them.
//
// SessionParams holds nothing itself: every operation reads or writes one key
// of the process's parameters, so a value from the command line, a parameter
// file or a peer process is seen alike. Reading rules:
//   text      the key's value, the empty text when it has none;
//   bool      "1"/"0" (any number other than 0 is true), the default when
//             the key has no value;
//   number    the key's value as that number, the default when it has none;
//   presence  whether the key has a non-empty value, whatever the value.
// Every setter writes with the persist flag false, to every writable layer;
// whether a layer took the value is not reported.

#include <cstdint>
#include <string>

namespace common {
class IParams;
} // namespace common

namespace corvale::service {

// The kind of session the backend prepared ("SessionType").
enum class SessionAttendanceType : std::int32_t {
    Attended = 0,
    Unattended = 1,
    Slack = 2,
    CustomerAttendedApp = 3,
    LeaveBehind = 4,
    Unknown = 5,
};

class ISessionParams {
public:
    virtual ~ISessionParams() = default;

    virtual std::string GetSessionRequestUrl() const = 0; // "WebsiteUrl"
    // 1 with a PIN code, else 2 with a channel id, else 3 with a channel name
    // (making sure a company id exists), else 0.
    virtual unsigned GetSessionType() const = 0;
    virtual std::string GetPinCode() const = 0;
    virtual void SetPinCode(std::string const& pinCode) const = 0;
    virtual std::string GetChannelId() const = 0;
    virtual std::string GetChannelName() const = 0;
    // "CompanyId"; when it has none, a new random id of 10 letters and digits,
    // stored for the next reads.
    virtual std::string GetCompanyId() const = 0;
    virtual std::string GetCompanyIdEncrypted() const = 0; // as stored
    virtual std::string GetProduct() const = 0;
    virtual std::string GetDeviceName() const = 0;
    virtual bool hasLogonSessionChangeEvent() const = 0;
    virtual unsigned getLogonSessionChangeEvent() const = 0; // 0 when absent
    virtual void SetLogonSessionChangeEvent(unsigned event) const = 0;
    virtual std::string GetSessionId() const = 0;
    virtual void SetSessionId(std::string const& sessionId) = 0;
    virtual std::string GetWebsocketUrl() const = 0;
    virtual void SetWebsocketUrl(std::string const& url) = 0;
    virtual std::string GetLastEventId() const = 0;
    virtual void SetLastEventId(std::string const& eventId) = 0;
    // "Service" as a bool: "0" is not service mode.
    virtual bool IsServiceMode() const = 0;
    virtual bool IsSessionFromUA() const = 0; // "SessionFromUA" read as a boolean
    virtual bool IsKioskMode() const = 0;
    virtual bool HasWtsStartingSessionId() const = 0;
    virtual std::uint64_t GetWtsStartingSessionId() const = 0; // 0 when absent
    virtual std::string GetFileTransferUrl() const = 0;
    // "SessionType" compared exactly (letter case counts); Unknown otherwise.
    virtual SessionAttendanceType GetSessionAttendanceType() const = 0;
    virtual unsigned GetApplicationType() const = 0; // 0 when absent
    virtual bool GetAgentScreenShareStatus() const = 0;
    virtual void SetAgentScreenShareStatus(bool const& started) = 0;
    // True while the customer has paused screen sharing.
    virtual bool GetCustomerScreenShareStatus() const = 0;
    virtual void SetCustomerScreenShareStatus(bool const& paused) = 0;
    virtual bool GetPremium() const = 0;
    virtual std::string GetSecondaryUrl() const = 0; // "WebsiteUrlSecondary"
    virtual void SetSecondaryUrl(std::string const& url) = 0;
    virtual std::string GetZeroTrustVaultState() const = 0;
    virtual std::string GetBaseUrl() const = 0;
    virtual bool IsFileBrowsePermissionGranted() const = 0;
    virtual void SetFileBrowsePermission(bool const& granted) = 0;
    virtual std::int32_t GetSessionTimeoutInUnconnectedState() const = 0; // 0 when absent
    virtual bool HasSessionTimeoutInUnconnectedState() const = 0;
    virtual std::string GetElevationFlowId() const = 0;
    virtual void SetElevationFlowId(std::string const& flowId) = 0;
    virtual bool GetFileSendingEnabled() const = 0; // true when absent
    virtual void SetFileSendingEnabled(bool enabled) = 0;
    virtual bool GetDesktopSessionIdMatchBypass() const = 0;
    // Milliseconds; the caller's default when the key has no value.
    virtual unsigned GetHeartbeatPeriod(unsigned defaultPeriod) const = 0;
    virtual unsigned GetHeartbeatTimeout(unsigned defaultTimeout) const = 0;
    virtual unsigned GetDataChannelPingPeriod(unsigned defaultPeriod) const = 0;
    virtual unsigned GetDataChannelPingTimeout(unsigned defaultTimeout) const = 0;
    // Writes any key.
    virtual void setValue(std::string const& key, std::string const& value) = 0;
    // The whole parameter set, for the log (secrets masked).
    virtual std::string toString() const = 0;
};

class SessionParams final : public ISessionParams {
public:
    // `params` must outlive this object.
    explicit SessionParams(common::IParams& params) : params_(params) {}

    std::string GetSessionRequestUrl() const override;
    unsigned GetSessionType() const override;
    std::string GetPinCode() const override;
    void SetPinCode(std::string const& pinCode) const override;
    std::string GetChannelId() const override;
    std::string GetChannelName() const override;
    std::string GetCompanyId() const override;
    std::string GetCompanyIdEncrypted() const override;
    std::string GetProduct() const override;
    std::string GetDeviceName() const override;
    bool hasLogonSessionChangeEvent() const override;
    unsigned getLogonSessionChangeEvent() const override;
    void SetLogonSessionChangeEvent(unsigned event) const override;
    std::string GetSessionId() const override;
    void SetSessionId(std::string const& sessionId) override;
    std::string GetWebsocketUrl() const override;
    void SetWebsocketUrl(std::string const& url) override;
    std::string GetLastEventId() const override;
    void SetLastEventId(std::string const& eventId) override;
    bool IsServiceMode() const override;
    bool IsSessionFromUA() const override;
    bool IsKioskMode() const override;
    bool HasWtsStartingSessionId() const override;
    std::uint64_t GetWtsStartingSessionId() const override;
    std::string GetFileTransferUrl() const override;
    SessionAttendanceType GetSessionAttendanceType() const override;
    unsigned GetApplicationType() const override;
    bool GetAgentScreenShareStatus() const override;
    void SetAgentScreenShareStatus(bool const& started) override;
    bool GetCustomerScreenShareStatus() const override;
    void SetCustomerScreenShareStatus(bool const& paused) override;
    bool GetPremium() const override;
    std::string GetSecondaryUrl() const override;
    void SetSecondaryUrl(std::string const& url) override;
    std::string GetZeroTrustVaultState() const override;
    std::string GetBaseUrl() const override;
    bool IsFileBrowsePermissionGranted() const override;
    void SetFileBrowsePermission(bool const& granted) override;
    std::int32_t GetSessionTimeoutInUnconnectedState() const override;
    bool HasSessionTimeoutInUnconnectedState() const override;
    std::string GetElevationFlowId() const override;
    void SetElevationFlowId(std::string const& flowId) override;
    bool GetFileSendingEnabled() const override;
    void SetFileSendingEnabled(bool enabled) override;
    bool GetDesktopSessionIdMatchBypass() const override;
    unsigned GetHeartbeatPeriod(unsigned defaultPeriod) const override;
    unsigned GetHeartbeatTimeout(unsigned defaultTimeout) const override;
    unsigned GetDataChannelPingPeriod(unsigned defaultPeriod) const override;
    unsigned GetDataChannelPingTimeout(unsigned defaultTimeout) const override;
    void setValue(std::string const& key, std::string const& value) override;
    std::string toString() const override;

private:
    common::IParams& params_;
};

} // namespace corvale::service
