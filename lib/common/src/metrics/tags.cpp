/*
 * Defines the text of each metrics tag constant, grouped by area. These strings are what a Record
 * carries in its tag field, and so what appears in its JSON and in toMessage output; code reading
 * logs matches on the literal text, not on the constant's name, so changing a value changes what
 * is emitted and what earlier consumers recognise. They are namespace-scope std::string objects
 * built during dynamic initialization, whose order across translation units is unspecified, so
 * static initializers in other files must not rely on them.
 */
#include "common/metrics/tags.h"

namespace common::metrics::Tag {

namespace Health {
// Most Health values begin with the literal prefix "health-"; no code adds it, so each new entry
// must spell it out.
const std::string ServiceStarting = "health-service-starting";
const std::string ServiceStartingAsAdmin = "health-service-starting-as-admin";
const std::string RcStarting = "health-rc-starting";
const std::string UiConnected = "health-ui-connected";
const std::string DataChannelPing = "health-data-channel-ping";
const std::string DataChannelPong = "health-data-channel-pong";
const std::string DataChannelUnreliable = "health-data-channel-unreliable";
const std::string DataChannelConnected = "health-data-channel-connected";
const std::string SessionConnected = "health-session-connected";
// The three connect outcomes share the "health-session-connect-" stem, so one prefix match catches
// all three.
const std::string SessionConnectNotPossible = "health-session-connect-not-possible";
const std::string SessionConnectAccepted = "health-session-connect-accepted";
const std::string SessionConnectRejected = "health-session-connect-rejected";
// These two values sit under "health-session-" even though their names do not mention the session.
const std::string RemoteControlPermissionRequest = "health-session-remote-control-permission-request";
const std::string RemoteControlPermissionResponse = "health-session-remote-control-permission-response";
const std::string MediaOfferReceived = "health-media-offer-received";
const std::string MediaStreamArrived = "health-media-stream-arrived";
const std::string MediaIceConnectionStuck = "health-media-ice-connection-stuck";
// The service-mode elevation tags are a separate set from the Elevation tags further down, with
// different stems, so matching one set misses the other.
const std::string StartServiceModeElevation = "health-start-service-mode-elevation";
const std::string ServiceModeElevationFailed = "health-service-mode-elevation-failed";
const std::string ServiceModeElevationWrongCredentials = "health-service-mode-elevation-wrong-credentials";
const std::string FatalErrorPickedUp = "health-fatal-error-picked-up";
const std::string NetworkError = "health-network-error";
const std::string ServiceQuitRequested = "health-service-quit-requested";
// This value and the next two begin "healthy-", which a match on "health-" does not catch; a match
// on "health" catches both spellings. This value also ends at "first-frame-sent".
const std::string FirstFrameSentForMonitor = "healthy-first-frame-sent";
const std::string FirstFrameSentForEveryActiveMonitor = "healthy-first-frame-sent-for-every-active-monitor";
const std::string ScreenCaptureFallbackInitiated = "healthy-screen-capture-fallback-initiated";
const std::string SessionQuitCrashCount = "health-session-quit-crash-count";
// The emitted text uses "diagnostic" in the singular, so searches must use that form.
const std::string NetworkDiagnosticsResult = "health-network-diagnostic-result";
const std::string IgnoredSslError = "health-ignored-ssl-error";
const std::string SslError = "health-ssl-error";
const std::string SslTransportError = "health-ssl-transport-error";
const std::string RCShouldReloadLaunchctl = "health-rc-should-reload-launchctl";
// All Elevation tags share the "health-elevation-" stem, which also matches none of the
// service-mode elevation values above.
const std::string ElevationRequestReceived = "health-elevation-request-received";
const std::string ElevationCredentialsNeeded = "health-elevation-credentials-needed";
const std::string ElevationUsernameOrPasswordIncorrect = "health-elevation-username-or-password-incorrect";
const std::string ElevationNotAdminCredentialsProvided = "health-elevation-not-admin-credentials-provided";
const std::string ElevationWaitingForAccept = "health-elevation-waiting-for-accept";
const std::string ElevationUacDeclined = "health-elevation-uac-declined";
const std::string ElevationUnknownError = "health-elevation-unknown-error";
const std::string ElevationStarted = "health-elevation-started";
const std::string ElevationAlreadyElevated = "health-elevation-already-elevated";
const std::string DesktopSessionChangeRequested = "health-desktop-session-change-requested";
const std::string InvalidMessage = "health-invalid-message";
} // namespace Health

namespace Security {
// The only Security value, with no group prefix at all, so a prefix match for any other group
// never catches it.
const std::string TCConfigDirectoryExists = "config-directory-exists";
} // namespace Security

namespace RemoteControlSession {
// RemoteControlSession values all begin "rcs-".
const std::string UseDesktopDuplication = "rcs-use-desktop-duplication";
const std::string UseScreenServer = "rcs-use-screen-server";
const std::string ScreenCapturerMac = "rcs-screen-capturer-mac";
const std::string CreateScreenCapturerFailed = "rcs-create-screen-capturer-failed";
const std::string AllMonitorSelected = "rcs-all-monitor-selected";
const std::string AllPermissionGranted = "rcs-all-permission-granted";
const std::string QuitReason = "rcs-quit-reason";
const std::string RemotePrintingRequested = "rcs-remote-printing-requested";
const std::string PrinterActivated = "rcs-printer-activated";
const std::string PermissionMissing = "rcs-permission-missing";
} // namespace RemoteControlSession

namespace Unattended {
// Every Unattended value begins "unattended-"; names that repeat Unattended do not double the
// prefix in the text.
const std::string UnattendedStarting = "unattended-starting";
const std::string UnattendedUpdateDownloadStarting = "unattended-update-download-starting";
const std::string UnattendedUpdateDownloadSuccess = "unattended-update-download-success";
const std::string UnattendedUpdateDownloadFailed = "unattended-update-download-failed";
const std::string UnattendedUpdateInstallStarting = "unattended-update-install-starting";
const std::string UnattendedUpdateInstallFailed = "unattended-update-install-failed";
const std::string UnattendedUpdateMaxTryCountExceeded = "unattended-update-max-try-count-exceeded";
const std::string UnattendedUpdateRequested = "unattended-update-requested";
const std::string UnattendedUpdateLegacyUsed = "unattended-update-legacy-used";
const std::string UnattendedUpdateBackupStarted = "unattended-update-backup-started";
const std::string UnattendedUpdateDeviceToken = "unattended-update-device-token";
const std::string UnattendedSessionRequested = "unattended-session-requested";
const std::string UnattendedSessionForcedTakeover = "unattended-session-forced-takeover";
const std::string UnattendedSessionFailed = "unattended-session-failed";
const std::string UnattendedCompanyTokenAccepted = "unattended-company-token-accepted";
// "zerotrust" is written as one word in the text.
const std::string UnattendedSessionZeroTrustAuthenticationFailed = "unattended-session-zerotrust-authentication-failed";
// The text ends in "valid-frame", without "time", so searches must use that form.
const std::string UnattendedSessionIsNotInTheValidTimeFrame = "unattended-session-is-not-in-the-valid-frame";
const std::string UnattendedDeviceDuplicationDetected = "unattended-device-duplication-detected";
const std::string UnattendedDeviceCertAvailable = "unattended-device-cert-available";
// The three state values share "unattended-state-", and "insession" is one word.
const std::string UnattendedStateIdle = "unattended-state-idle";
const std::string UnattendedStateInSession = "unattended-state-insession";
const std::string UnattendedStateStopped = "unattended-state-stopped";
// The MQTT values share the stem "unattended-mqtt-", with success and failure told apart only by
// the suffix.
const std::string UnattendedMqttConnectSuccess = "unattended-mqtt-connect-success";
const std::string UnattendedMqttConnectFailed = "unattended-mqtt-connect-failed";
const std::string UnattendedMqttError = "unattended-mqtt-error";
const std::string UnattendedMqttProvisioningDone = "unattended-mqtt-provisioning-done";
const std::string UnattendedMqttProvisioningFailed = "unattended-mqtt-provisioning-failed";
const std::string UnattendedMqttShadowSubscriptionsDone = "unattended-mqtt-shadow-subscriptions-done";
const std::string UnattendedMqttShadowSubscriptionsFailed = "unattended-mqtt-shadow-subscriptions-failed";
const std::string UnattendedMqttPublished = "unattended-mqtt-published";
const std::string UnattendedMqttPublishFailed = "unattended-mqtt-publish-failed";
const std::string UnattendedMqttSubscribed = "unattended-mqtt-subscribed";
const std::string UnattendedMqttSubscribeFailed = "unattended-mqtt-subscribe-failed";
const std::string UnattendedMqttFallback = "unattended-mqtt-fallback";
const std::string UnattendedMqttPermanentFallback = "unattended-mqtt-permanent-fallback";
const std::string UnattendedMigrationStarted = "unattended-migration-started";
const std::string UnattendedMigrationFinishedFailed = "unattended-migration-finished-failed";
const std::string UnattendedMigrationFinishedSuccess = "unattended-migration-finished-success";
const std::string UnattendedCollectSupportFilesStarted = "unattended-collect-support-files-started";
const std::string UnattendedCollectSupportFilesSuccess = "unattended-collect-support-files-success";
const std::string UnattendedCollectSupportFilesFailed = "unattended-collect-support-files-failed";
const std::string UnattendedNewUpdaterNotSupported = "unattended-new-updater-not-supported";
} // namespace Unattended

namespace RemoteExecution {
// RemoteExecution values also begin "unattended-", so a match on that prefix catches them together
// with the Unattended group.
const std::string RemoteExecutionStarting = "unattended-remote-execution-starting";
const std::string RemoteExecutionFinishedSuccessful = "unattended-remote-execution-finished-successful";
const std::string RemoteExecutionFinishedFailed = "unattended-remote-execution-finished-failed";
const std::string RemoteExecutionDownloadStarting = "unattended-remote-execution-download-starting";
const std::string RemoteExecutionDownloadSuccessful = "unattended-remote-execution-download-successful";
const std::string RemoteExecutionDownloadFailed = "unattended-remote-execution-download-failed";
const std::string RemoteExecutionInstallStarting = "unattended-remote-execution-install-starting";
const std::string RemoteExecutionInstallSuccessful = "unattended-remote-execution-install-successful";
const std::string RemoteExecutionInstallFailed = "unattended-remote-execution-install-failed";
} // namespace RemoteExecution

namespace ExternalFeatureModule {
// ExternalFeatureModule values likewise begin "unattended-", and their stem is
// "unattended-external-feature-module-".
const std::string ExternalFeatureModuleStarting = "unattended-external-feature-module-starting";
const std::string ExternalFeatureModuleStartFailed = "unattended-external-feature-module-start-failed";
const std::string ExternalFeatureModuleTerminated = "unattended-external-feature-module-terminated";
const std::string ExternalFeatureModuleDownloadStarting = "unattended-external-feature-module-download-starting";
const std::string ExternalFeatureModuleDownloadSuccessful = "unattended-external-feature-module-download-successful";
const std::string ExternalFeatureModuleDownloadFailed = "unattended-external-feature-module-download-failed";
const std::string ExternalFeatureModuleInstallStarting = "unattended-external-feature-module-install-starting";
const std::string ExternalFeatureModuleInstallSuccessful = "unattended-external-feature-module-install-successful";
const std::string ExternalFeatureModuleInstallFailed = "unattended-external-feature-module-install-failed";
} // namespace ExternalFeatureModule

namespace Voip {
// Voip values all begin "voip-".
const std::string IncomingCall = "voip-incoming-call";
const std::string CallAccepted = "voip-call-accepted";
const std::string CallDeclined = "voip-call-declined";
const std::string CallMissed = "voip-call-missed";
const std::string CallHungUp = "voip-call-hung-up";
const std::string CallCanceled = "voip-call-canceled";
const std::string MicrophoneMuteToggled = "voip-microphone-mute-toggled";
} // namespace Voip

namespace Voip::Attributes {
// This value lies under Voip::Attributes rather than among the tags, and its text is camel-case
// with no prefix.
const std::string RoomId = "roomId";
} // namespace Voip::Attributes

namespace LeaveBehind {
// LeaveBehind values all begin "leavebehind-", written as one word.
const std::string StartSessionQuickLaunch = "leavebehind-start-session-quick-launch";
const std::string StartSessionStartup = "leavebehind-start-session-startup";
const std::string LeavebehindUpdateFailed = "leavebehind-update-failed";
const std::string LeavebehindUpdateStarted = "leavebehind-update-started";
const std::string LeavebehindUpdateNewVersionDownloaded = "leavebehind-update-new-version-downloaded";
const std::string LeavebehindUpdateNewVersionWritten = "leavebehind-update-new-version-written";
const std::string LeavebehindUpdateOldApplicationMoved = "leavebehind-update-old-application-moved";
const std::string LeavebehindUpdateNewApplicationExtracted = "leavebehind-update-new-application-extracted";
} // namespace LeaveBehind

} // namespace common::metrics::Tag
