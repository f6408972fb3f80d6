// The generated names tables: log lines print these texts, so they are part
// of what the protocol's users see.

#include <gtest/gtest.h>

#include "test_messages.h"

namespace protocol::test {
namespace {

// Every value from 0 through the last name has exactly that name, and the
// value after it has none.
template <class Enum>
void expectNames(char const* (*nameOf)(Enum), std::vector<std::string> const& expected)
{
    // Casts each position in expected to the enum and compares the returned name with the text at
    // that position; the streamed value identifies the failing entry.
    for (std::size_t value = 0; value < expected.size(); ++value) {
        // EXPECT_EQ compares a char pointer with a std::string here, so the texts are compared,
        // not the addresses.
        EXPECT_EQ(nameOf(static_cast<Enum>(value)), expected[value]) << "value " << value;
    }
    // One past the last name must print as empty. For example, EndReason has three names, so value
    // 3 must give an empty text.
    EXPECT_STREQ(nameOf(static_cast<Enum>(expected.size())), "");
}

TEST(Names, BackendPayloads)
{
    // Union names start with NONE at 0. Members that are tables from other namespaces print under
    // their full underscore-joined name, and these are the texts that appear in log lines. Twelve
    // names, so value 12 must print empty.
    expectNames(BackendToApplet::EnumNamePayload,
                {"NONE", "Heartbeat", "ConnectToSessionAccepted", "ConnectToSessionRejected",
                 "KinloProtocol_Session_SessionEvents_SessionEventPayload", "MediaMessage", "RebootRequest",
                 "KinloProtocol_Customer_CustomerCommands_CustomerCommandPayload", "OpenWebsite",
                 "KinloProtocol_FileTransfer_FileBrowserCommands_FileBrowserCommandPayload", "ConnectToSessionPending",
                 "ConnectionEstablished"});
    // Six names, so value 6 must print empty.
    expectNames(AppletToBackend::EnumNamePayload,
                {"NONE", "Heartbeat", "ConnectToSession", "KinloProtocol_Session_SessionCommands_SessionCommandPayload",
                 "KinloProtocol_Customer_CustomerEvents_CustomerEventPayload",
                 "KinloProtocol_FileTransfer_FileBrowserResponses_FileBrowserResponsePayload"});
}

TEST(Names, SharedEnums)
{
    // Feature is a plain enum, not a union, so it has no NONE: its 39 names cover values 0 through
    // 38. Unknown is an ordinary member at 23, so a value out of range prints empty, not Unknown.
    expectNames(Features::EnumNameFeature,
                {"FileTransfer",
                 "ScreenBlanking",
                 "RemoteView",
                 "InitiateNativeRemoteView",
                 "NativeRemoteView",
                 "PushApplet",
                 "InitiateRemoteControl",
                 "RemoteControl",
                 "CameraShare",
                 "Chat",
                 "ClipboardSync",
                 "MonitorSwitch",
                 "AddDevice",
                 "AdminMode",
                 "CtrlAltDel",
                 "Reboot",
                 "AgentScreenShare",
                 "FileBrowser",
                 "Annotation",
                 "Audio",
                 "Pause",
                 "TorchControl",
                 "AndroidNavigationBar",
                 "Unknown",
                 "MultiAgentSupport",
                 "ToggleWallpaper",
                 "ManualStreamQuality",
                 "AndroidRemoteControlPermissionGranted",
                 "FileManager",
                 "SelectScreenCapturer",
                 "Voip",
                 "SetCursor",
                 "EnableEndUserInput",
                 "FileManagerBasedFileSend",
                 "SelectMultipleMonitors",
                 "NativeKeyHookEventSupport",
                 "SafeModeReboot",
                 "SelectDesktopSessions",
                 "SetAutoLogin"});
    // The range check also applies below zero, tested with -1.
    EXPECT_STREQ(Features::EnumNameFeature(Features::Feature(-1)), "");
    // Plain enums start at their first real member, here CustomerEndedTheSession at 0.
    expectNames(SessionEvents::EnumNameEndReason,
                {"CustomerEndedTheSession", "TechnicianEndedTheSession", "TechnicalHoldTimedOut"});
    // Five reasons, UnknownReason at 0, so value 5 must print empty.
    expectNames(SessionEvents::EnumNameFeatureDisabledReason,
                {"UnknownReason", "ChromeOsNotSupported", "ClientAppIncompatible", "AgentHasNoCapability",
                 "ConsoleAppIncompatible"});
}

TEST(Names, SessionEventsAndRemoteAccess)
{
    // Twenty-six names, NONE through ClientDisconnected at 25. A member inserted in the middle
    // would shift every later name and fail here.
    expectNames(SessionEvents::EnumNameSessionEvent,
                {"NONE",
                 "Initiated",
                 "CustomerConnected",
                 "PickedUp",
                 "Ended",
                 "PutOnTechnicalHold",
                 "ReturnedFromTechnicalHold",
                 "IrrecoverablyInterrupted",
                 "KinloProtocol_Session_MediaSessionEvents_MediaSessionEventPayload",
                 "SmsStatusEvent",
                 "ChatMessageReceived",
                 "SnapshotTaken",
                 "RemoteAccessRequested",
                 "ClipboardSyncToggled",
                 "KinloProtocol_FileTransfer_FileTransferEvents_FileTransferEventPayload",
                 "KinloProtocol_Session_RemoteAccessEvents_RemoteAccessEventPayload",
                 "Transferred",
                 "RecordingStarted",
                 "RecordingStopped",
                 "FeaturesEnabled",
                 "KinloProtocol_Session_StreamSettingsEvents_StreamSettingsEventPayload",
                 "ConsoleConnected",
                 "ConsoleDisconnected",
                 "KinloProtocol_Customer_CustomerEvents_CustomerEventPayload",
                 "FeaturesDisabled",
                 "ClientDisconnected"});
    // Five names, so value 5 must print empty.
    expectNames(RemoteAccessEvents::EnumNameRemoteAccessEvent, {"NONE", "Started", "Ended", "Paused", "Resumed"});
}

TEST(Names, CustomerCommandsAndEvents)
{
    // LoginRequest is value 19, the command the verification tests build as customer command 19.
    expectNames(CustomerCommands::EnumNameCustomerCommand,
                {"NONE",
                 "StartSystemInfoPolling",
                 "StopSystemInfoPolling",
                 "ServiceModeRequest",
                 "UserCredentialRequest",
                 "UnattendedInstallRequest",
                 "StartRemoteView",
                 "EndRemoteView",
                 "StartRemoteControl",
                 "EndRemoteControl",
                 "SetClipboardText",
                 "CheckH7MV4StoredCredentials",
                 "InjectH7MV4Credentials",
                 "SetBlankScreen",
                 "RemoteControlPermissionRequest",
                 "ToggleWallpaper",
                 "SelectScreenCapturer",
                 "RequestVoip",
                 "CancelVoip",
                 "LoginRequest",
                 "SetCursor",
                 "EnableEndUserInput",
                 "ChangeActiveDesktopSession",
                 "SetAutoLogin"});
    // Thirty-three names, SetAutoLoginResult at 32.
    expectNames(CustomerEvents::EnumNameCustomerEvent,
                {"NONE",
                 "SystemInfo",
                 "ServiceStateReport",
                 "UnattendedDeployEvent",
                 "InputFail",
                 "RemoteViewStarted",
                 "RemoteViewFailed",
                 "RemoteViewEnded",
                 "RemoteControlStarted",
                 "RemoteControlFailed",
                 "RemoteControlEnded",
                 "ResetMediaConnection",
                 "ClipboardTextChanged",
                 "AutologonEvent",
                 "RcStateChange",
                 "LoginScreenEvent",
                 "NativeComponentFailure",
                 "ServiceElevationEvent",
                 "H7MV4AutoLoginAvailable",
                 "H7MV4AutoLoginUnavailable",
                 "ForcedSessionTakeover",
                 "BlankScreenResult",
                 "RemoteControlPermission",
                 "ToggleWallpaperResult",
                 "UacEvent",
                 "VoipAccepted",
                 "VoipDeclined",
                 "VoipMissed",
                 "SelectScreenCapturerResult",
                 "EndUserInputToggled",
                 "DesktopSessionsChanged",
                 "RebootResult",
                 "SetAutoLoginResult"});
}

TEST(Names, DataChannelContents)
{
    // Eighteen names, 0 through ThirdConsoleCommand at 17. This matches the member count the
    // round-trip test expects, and 18 is the content type the texts test expects to be dropped.
    expectNames(ConsoleToApplet::EnumNamePayload,
                {"NONE",
                 "FirstConsoleCommand",
                 "SecondConsoleCommand",
                 "KinloProtocol_RemoteControl_MouseEvents_MouseEvent",
                 "KinloProtocol_RemoteControl_KeyboardEvents_CharacterEvent",
                 "KinloProtocol_RemoteControl_KeyboardEvents_VirtualKeyEvent",
                 "KinloProtocol_RemoteControl_RemoteCommands_SelectMonitor",
                 "Pong",
                 "KinloProtocol_RemoteControl_RemoteCommands_SendSpecialKeystroke",
                 "KinloProtocol_RemoteControl_AndroidNavigationKeyEvents_AndroidNavigationKeyEvent",
                 "KinloProtocol_RemoteControl_KeyboardEvents_NativeKeyHookEvent",
                 "KinloProtocol_RemoteControl_RemoteCommands_DrawRectangle",
                 "KinloProtocol_RemoteControl_RemoteCommands_AnnotateNextFrame",
                 "KinloProtocol_RemoteControl_RemoteAudio_SetCaptureState",
                 "KinloProtocol_RemoteControl_RemoteAudio_SetCaptureVolume",
                 "KinloProtocol_RemoteControl_RemoteAudio_SetRemoteSpeakerMute",
                 "KinloProtocol_RemoteControl_RemoteCommands_SetActiveMonitors",
                 "ThirdConsoleCommand"});
    // For AppletToConsole only the members at 5, 6 and 7 are checked, by raw value.
    EXPECT_STREQ(AppletToConsole::EnumNamePayload(AppletToConsole::Payload(5)),
                 "KinloProtocol_RemoteControl_RemoteEvents_MonitorInfo");
    EXPECT_STREQ(AppletToConsole::EnumNamePayload(AppletToConsole::Payload(6)), "Ping");
    EXPECT_STREQ(AppletToConsole::EnumNamePayload(AppletToConsole::Payload(7)), "CallQuality");
}

} // namespace
} // namespace protocol::test
