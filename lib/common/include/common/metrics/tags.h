/*
 * Declares the fixed tag texts of metric records, one extern const std::string per tag, grouped in
 * nested namespaces under common::metrics::Tag. A caller builds a Record from one, for example
 * common::metrics::Record(common::metrics::Tag::Voip::CallAccepted), which copies the text into
 * Record::tag. The record is then logged as JSON with that text in "tag" and shown as "tag=<text>"
 * in its readable form. Only the text travels, so the C++ names and their grouping can change, but
 * the defined texts cannot.
 */
#pragma once
// The metric tags. Their texts are matched by the log-ingestion service and
// must stay exactly as they are.

#include <string>

namespace common::metrics::Tag {

namespace Health {
// Each name here is only a declaration. It needs exactly one definition of the same qualified name
// in one translation unit, or any use of it fails to link, so a new tag needs both.
extern const std::string ServiceStarting;
extern const std::string ServiceStartingAsAdmin;
extern const std::string RcStarting;
extern const std::string UiConnected;
extern const std::string DataChannelPing;
extern const std::string DataChannelPong;
extern const std::string DataChannelUnreliable;
extern const std::string DataChannelConnected;
extern const std::string SessionConnected;
extern const std::string SessionConnectNotPossible;
extern const std::string SessionConnectAccepted;
extern const std::string SessionConnectRejected;
extern const std::string RemoteControlPermissionRequest;
extern const std::string RemoteControlPermissionResponse;
extern const std::string MediaOfferReceived;
extern const std::string MediaStreamArrived;
extern const std::string MediaIceConnectionStuck;
extern const std::string StartServiceModeElevation;
extern const std::string ServiceModeElevationFailed;
extern const std::string ServiceModeElevationWrongCredentials;
extern const std::string FatalErrorPickedUp;
// Initialization order across translation units is unspecified, so reading one of these from
// another translation unit's static initializer may see a string not yet constructed. Build
// records from them only once main has started.
extern const std::string NetworkError;
extern const std::string ServiceQuitRequested;
extern const std::string FirstFrameSentForMonitor;
extern const std::string FirstFrameSentForEveryActiveMonitor;
extern const std::string ScreenCaptureFallbackInitiated;
extern const std::string SessionQuitCrashCount;
extern const std::string NetworkDiagnosticsResult;
extern const std::string IgnoredSslError;
extern const std::string SslError;
extern const std::string SslTransportError;
extern const std::string RCShouldReloadLaunchctl;
extern const std::string ElevationRequestReceived;
extern const std::string ElevationCredentialsNeeded;
extern const std::string ElevationUsernameOrPasswordIncorrect;
extern const std::string ElevationNotAdminCredentialsProvided;
extern const std::string ElevationWaitingForAccept;
extern const std::string ElevationUacDeclined;
extern const std::string ElevationUnknownError;
extern const std::string ElevationStarted;
extern const std::string ElevationAlreadyElevated;
extern const std::string DesktopSessionChangeRequested;
extern const std::string InvalidMessage;
} // namespace Health

namespace Security {
// Qualified names differ by namespace, but the text is all a reader of the log stream sees. Two
// constants with the same text would yield records that parseRecord and the readable form cannot
// tell apart.
extern const std::string TCConfigDirectoryExists;
} // namespace Security

namespace RemoteControlSession {
// Record::add replaces the value under an existing key, but a record has a single tag string, so
// each event is reported under one of these texts.
extern const std::string UseDesktopDuplication;
extern const std::string UseScreenServer;
extern const std::string ScreenCapturerMac;
extern const std::string CreateScreenCapturerFailed;
extern const std::string AllMonitorSelected;
extern const std::string AllPermissionGranted;
extern const std::string QuitReason;
extern const std::string RemotePrintingRequested;
extern const std::string PrinterActivated;
extern const std::string PermissionMissing;
} // namespace RemoteControlSession

namespace Unattended {
// parseRecord accepts any JSON object with a string "tag" member. A record read back from the log
// stream can therefore hold a tag text declared nowhere here, so compare it against these
// constants rather than assume it is one of them.
extern const std::string UnattendedStarting;
extern const std::string UnattendedUpdateDownloadStarting;
extern const std::string UnattendedUpdateDownloadSuccess;
extern const std::string UnattendedUpdateDownloadFailed;
extern const std::string UnattendedUpdateInstallStarting;
extern const std::string UnattendedUpdateInstallFailed;
extern const std::string UnattendedUpdateMaxTryCountExceeded;
extern const std::string UnattendedUpdateRequested;
extern const std::string UnattendedUpdateLegacyUsed;
extern const std::string UnattendedUpdateBackupStarted;
extern const std::string UnattendedUpdateDeviceToken;
extern const std::string UnattendedSessionRequested;
extern const std::string UnattendedSessionForcedTakeover;
extern const std::string UnattendedSessionFailed;
extern const std::string UnattendedCompanyTokenAccepted;
extern const std::string UnattendedSessionZeroTrustAuthenticationFailed;
extern const std::string UnattendedSessionIsNotInTheValidTimeFrame;
extern const std::string UnattendedDeviceDuplicationDetected;
extern const std::string UnattendedDeviceCertAvailable;
extern const std::string UnattendedStateIdle;
extern const std::string UnattendedStateInSession;
extern const std::string UnattendedStateStopped;
extern const std::string UnattendedMqttConnectSuccess;
extern const std::string UnattendedMqttConnectFailed;
extern const std::string UnattendedMqttError;
extern const std::string UnattendedMqttProvisioningDone;
extern const std::string UnattendedMqttProvisioningFailed;
extern const std::string UnattendedMqttShadowSubscriptionsDone;
extern const std::string UnattendedMqttShadowSubscriptionsFailed;
extern const std::string UnattendedMqttPublished;
extern const std::string UnattendedMqttPublishFailed;
extern const std::string UnattendedMqttSubscribed;
extern const std::string UnattendedMqttSubscribeFailed;
extern const std::string UnattendedMqttFallback;
extern const std::string UnattendedMqttPermanentFallback;
extern const std::string UnattendedMigrationStarted;
extern const std::string UnattendedMigrationFinishedFailed;
extern const std::string UnattendedMigrationFinishedSuccess;
extern const std::string UnattendedCollectSupportFilesStarted;
extern const std::string UnattendedCollectSupportFilesSuccess;
extern const std::string UnattendedCollectSupportFilesFailed;
extern const std::string UnattendedNewUpdaterNotSupported;
} // namespace Unattended

namespace RemoteExecution {
// Comparing a parsed Record::tag with one of these is ordinary std::string equality, byte for byte
// and case-sensitive.
extern const std::string RemoteExecutionStarting;
extern const std::string RemoteExecutionFinishedSuccessful;
extern const std::string RemoteExecutionFinishedFailed;
extern const std::string RemoteExecutionDownloadStarting;
extern const std::string RemoteExecutionDownloadSuccessful;
extern const std::string RemoteExecutionDownloadFailed;
extern const std::string RemoteExecutionInstallStarting;
extern const std::string RemoteExecutionInstallSuccessful;
extern const std::string RemoteExecutionInstallFailed;
} // namespace RemoteExecution

namespace ExternalFeatureModule {
extern const std::string ExternalFeatureModuleStarting;
extern const std::string ExternalFeatureModuleStartFailed;
extern const std::string ExternalFeatureModuleTerminated;
extern const std::string ExternalFeatureModuleDownloadStarting;
extern const std::string ExternalFeatureModuleDownloadSuccessful;
extern const std::string ExternalFeatureModuleDownloadFailed;
extern const std::string ExternalFeatureModuleInstallStarting;
extern const std::string ExternalFeatureModuleInstallSuccessful;
extern const std::string ExternalFeatureModuleInstallFailed;
} // namespace ExternalFeatureModule

namespace Voip {
// The Voip namespace is reopened below as Voip::Attributes, and RoomId there is a separate object,
// not one of these call tags.
extern const std::string IncomingCall;
extern const std::string CallAccepted;
extern const std::string CallDeclined;
extern const std::string CallMissed;
extern const std::string CallHungUp;
extern const std::string CallCanceled;
extern const std::string MicrophoneMuteToggled;
} // namespace Voip

namespace Voip::Attributes {
// Used as a key in Record::add rather than as a tag, it becomes a member name beside "tag" in the
// record's JSON, with members in key order. In the readable form it reads key="value".
extern const std::string RoomId;
} // namespace Voip::Attributes

namespace LeaveBehind {
// Each group is its own namespace inside common::metrics::Tag, and a new group is declared the
// same way.
extern const std::string StartSessionQuickLaunch;
extern const std::string StartSessionStartup;
extern const std::string LeavebehindUpdateFailed;
extern const std::string LeavebehindUpdateStarted;
extern const std::string LeavebehindUpdateNewVersionDownloaded;
extern const std::string LeavebehindUpdateNewVersionWritten;
extern const std::string LeavebehindUpdateOldApplicationMoved;
extern const std::string LeavebehindUpdateNewApplicationExtracted;
} // namespace LeaveBehind

} // namespace common::metrics::Tag
