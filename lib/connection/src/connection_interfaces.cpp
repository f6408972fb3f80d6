// The names of the connection's enumerations and the defaults of the
// operations a transport or controller need not offer.

#include <array>

#include "common/util/assertion.h"
#include "connection/iconnection.h"
#include "connection/iconnection_controller.h"

namespace common {

namespace {

// The ten event names, then the seven state names.
constexpr std::array<std::string_view, 17> kNames = {
    // events
    "Start", "Stop", "Restart", "Connected", "Disconnected", "MessageReceive", "MessageSend", "ZaravEvazSend",
    "DeviceUpdateSend", "ReprovisioningStart",
    // states
    "Disconnected", "Connecting", "Connected", "Disconnecting", "Restarting", "Stopping", "Stopped",
};
// kNames holds the events first, so a state's name sits kEventCount places further on; both counts
// must match the array and the order of the enumerators.
constexpr std::size_t kEventCount = 10;
constexpr std::size_t kStateCount = 7;

} // namespace

std::string IConnectionDelegate::ToString(DisconnectReason reason)
{
    switch (reason) {
    case DisconnectReason::NoReason:
        return "NoReason";
    case DisconnectReason::QuitRequested:
        return "QuitRequested";
    case DisconnectReason::ReconnectNeeded:
        return "ReconnectNeeded";
    case DisconnectReason::InstantReconnectNeeded:
        return "InstantReconnectNeeded";
    case DisconnectReason::ProxyAuthenticationRequired:
        return "ProxyAuthenticationRequired";
    case DisconnectReason::PublicKeyAndCompanyIdMismatch:
        return "PublicKeyAndCompanyIdMismatch";
    case DisconnectReason::DeviceManagementNotAvailable:
        return "DeviceManagementNotAvailable";
    case DisconnectReason::ConnectionControllerTimeout:
        return "ConnectionControllerTimeout";
    case DisconnectReason::HostNotFound:
        return "HostNotFound";
    case DisconnectReason::ProvisioningSslErrorOccurred:
        return "ProvisioningSslErrorOccurred";
    case DisconnectReason::TooManyReconnect:
        return "TooManyReconnect";
    case DisconnectReason::NotAuthorized:
        return "NotAuthorized";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer;
    // builds without assertions then return an empty string.
    BOOST_ASSERT_MSG(false, "Not all control paths return value in DisconnectReason enum conversion");
    return {};
}

// The reasons that refuse the device outright; the controller keeps them only when the transport
// reports authenticated backend verdicts.
bool IConnectionDelegate::endsInstallation(DisconnectReason reason)
{
    return reason == DisconnectReason::PublicKeyAndCompanyIdMismatch ||
           reason == DisconnectReason::DeviceManagementNotAvailable || reason == DisconnectReason::NotAuthorized;
}

// Default for transports that keep no shadow: asserts, and returns an empty string when assertions
// are off.
std::string IConnection::getStoredShadow() const
{
    BOOST_ASSERT_MSG(false, "getStoredShadow is not overridden in current connection");
    return {};
}

std::string_view IConnectionController::ToString(State state)
{
    const auto index = static_cast<std::size_t>(state);
    // Example: the State with value 1 gives kNames[11], Connecting; any value from 7 up gives
    // Unknown.
    return index < kStateCount ? kNames[kEventCount + index] : "Unknown";
}

std::string_view IConnectionController::ToString(Event event)
{
    const auto index = static_cast<std::size_t>(event);
    return index < kEventCount ? kNames[index] : "Unknown";
}

std::string IConnectionController::getStoredShadow() const
{
    BOOST_ASSERT_MSG(false, "getStoredShadow is not overridden in current connectioncontroller");
    return {};
}

// Asserts only; builds without assertions do nothing here.
void IConnectionController::backoffOnNextConnection()
{
    BOOST_ASSERT_MSG(false, "backoffOnNextConnection is not overridden in current connectioncontroller");
}

} // namespace common
