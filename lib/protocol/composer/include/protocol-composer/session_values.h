#pragma once
// The values the session controller reports to the backend and hands to the
// message composer. The controller's interface names them as its own
// (ISessionController::RcState, ...); they live here, below it, because the
// composer maps each of them onto the protocol.

#include <cstdint>
#include <variant>

namespace corvale::service {

// The remote-control state reported to the backend: the last pause reason
// the controller holds, Active when there is none.
enum class RcState : std::int32_t {
    Active = 0,
    InputFail = 1,
    Paused = 2,
    CustomerControlling = 3,
    PausedOther = 4,
    RdpWindowMinimized = 5,
};

// 0, 1 and 2 are reported; other values are not sent.
struct AutologonEvent {
    std::int32_t event = 0;
};

struct SelectScreenCapturerResultEvent {
    enum ScreenCapturer : std::int32_t { DesktopDuplication = 0, ScreenServer = 1 };
    std::int32_t screenCapturer = DesktopDuplication;
};

struct UnattendedDeployEvents {
    enum Event : std::int32_t {
        InstallationStarted = 0,
        InstallationSucceeded = 1,
        InstallationFailed = 2, // also declined or not possible
    };
    std::int32_t event = InstallationStarted;
};

// Sent as its number; values above Declined are refused.
enum class FileBrowserPermission : std::int32_t {
    Pending = 0, // the customer is being asked
    Granted = 1,
    Declined = 2,
};

enum class CustomerScreenSharingCommand : std::int32_t {
    Pause = 0,
    Resume = 1,
};

// The service's elevation status (ServiceStatus).
struct CredentialsNeeded {
    enum Reason : std::int32_t {
        Needed = 0,
        WrongCredentials = 1, // user name or password incorrect
        NotAnAdministrator = 2,
    };
    std::int32_t reason = Needed;
};
struct WaitingForCustomerToAcceptUAC {};
struct ElevationStarted {};
struct ElevationFailed {
    enum Reason : std::int32_t {
        UnknownError = 0,
        CustomerDeclined = 1,
    };
    std::int32_t reason = UnknownError;
};
struct AlreadyElevated {};

using ServiceStatus =
    std::variant<CredentialsNeeded, WaitingForCustomerToAcceptUAC, ElevationStarted, ElevationFailed, AlreadyElevated>;

} // namespace corvale::service
