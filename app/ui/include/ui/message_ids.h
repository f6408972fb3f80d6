#pragma once
// The message ids of the session window's texts in the localisation store
// (common-ui/localization_wrapper.h). The bundle's "messages.bin" must hold a
// text for each (lib/common-ui/resources/messages.json).

#include <array>
#include <cstdint>

namespace corvale::ui::msg {

// Prompts (the legacy window's, and the chat window's).
inline constexpr std::uint32_t kUnattendedAccessMessage = 103;
inline constexpr std::uint32_t kUnattendedAccessInformative = 73;
inline constexpr std::uint32_t kUnattendedAccessAllow = 109;
inline constexpr std::uint32_t kDecline = 14;
inline constexpr std::uint32_t kRemoteControlMessage = 3;     // "${0}": the technician's name
inline constexpr std::uint32_t kRemoteControlInformative = 75; // "${0}": the technician's name
inline constexpr std::uint32_t kRemoteControlAllow = 70;
inline constexpr std::uint32_t kRemoteControlDeny = 12;
inline constexpr std::uint32_t kEndSessionMessage = 126;
inline constexpr std::uint32_t kEndSessionInformative = 136;
inline constexpr std::uint32_t kYes = 62;
inline constexpr std::uint32_t kNo = 176;
inline constexpr std::uint32_t kFileBrowsingMessage = 100;
inline constexpr std::uint32_t kFileBrowsingAllow = 121;
inline constexpr std::uint32_t kProxyCredentialsMessage = 84; // "${0}": the proxy's address
inline constexpr std::uint32_t kProxySignIn = 175;
inline constexpr std::uint32_t kCancel = 4;
inline constexpr std::uint32_t kUserNameLabel = 128;
inline constexpr std::uint32_t kPasswordLabel = 57;

// The legacy window.
inline constexpr std::uint32_t kStopSharingButton = 60;
inline constexpr std::uint32_t kHideButton = 53;
inline constexpr std::uint32_t kStatusPermissionsMissing = 51;
inline constexpr std::uint32_t kStatusSharing = 74;

// The chat window.
inline constexpr std::uint32_t kInputPlaceholder = 108;
inline constexpr std::uint32_t kSendTooltip = 18;
inline constexpr std::uint32_t kPauseCaption = 50;  // sharing runs: offers to pause
inline constexpr std::uint32_t kResumeCaption = 88; // sharing paused: offers to resume
inline constexpr std::uint32_t kSendFileTooltip = 115;
inline constexpr std::uint32_t kSendFileDisabledTooltip = 132;
inline constexpr std::uint32_t kStatusReconnecting = 23;
inline constexpr std::uint32_t kOwnName = 19;
inline constexpr std::uint32_t kTechnicianName = 171; // a technician line without a sender
// The system notices by kind (1 to 9); kinds without an entry show nothing.
inline constexpr std::array<std::uint32_t, 9> kSystemNotices = {96, 55, 105, 173, 86, 116, 45, 44, 71};

// File transfer in the chat window.
inline constexpr std::uint32_t kFileTransferTitle = 142; // panels, the one-transfer notice, the cancel prompt
inline constexpr std::uint32_t kOneTransferAtATime = 81;
inline constexpr std::uint32_t kOk = 175; // the one-transfer notice's button (also the proxy prompt's sign-in)
inline constexpr std::uint32_t kFileTransferCancelInformative = 160;
inline constexpr std::uint32_t kUploadWaiting = 133;     // "${0}": the size
inline constexpr std::uint32_t kIncomingFile = 124;      // "${0}": the size
inline constexpr std::uint32_t kTransferFinished = 1;    // "${0}": name and size
inline constexpr std::uint32_t kDownloadFinished = 145;  // "${0}": name and size
inline constexpr std::uint32_t kTransferFailed = 0;      // "${0}": name and size
inline constexpr std::uint32_t kTransferCancelled = 111; // "${0}": who, "${1}": the file's name

// The call window.
inline constexpr std::uint32_t kIncomingCallTitle = 13; // "${0}": the technician's name
inline constexpr std::uint32_t kConnectingCallTitle = 9; // "${0}": the technician's name
inline constexpr std::uint32_t kRunningCallTitle = 5;
inline constexpr std::uint32_t kCustomerOnlyTitle = 28;
inline constexpr std::uint32_t kCallEndedTitle = 139;
inline constexpr std::uint32_t kAcceptCaption = 169;
inline constexpr std::uint32_t kMicrophoneCaption = 166;
inline constexpr std::uint32_t kHangUpCaption = 102;
inline constexpr std::uint32_t kClose = 58;
inline constexpr std::uint32_t kMicrophoneRefused = 134;
inline constexpr std::uint32_t kWaitingForMicrophone = 164;

// Every id above. The permission window's are
// ZRPermissionWindowController::Texts::kMessageIds.
inline constexpr std::array kAll = {
    kUnattendedAccessMessage, kUnattendedAccessInformative, kUnattendedAccessAllow, kDecline,
    kRemoteControlMessage, kRemoteControlInformative, kRemoteControlAllow, kRemoteControlDeny,
    kEndSessionMessage, kEndSessionInformative, kYes, kNo, kFileBrowsingMessage, kFileBrowsingAllow,
    kProxyCredentialsMessage, kProxySignIn, kCancel, kUserNameLabel, kPasswordLabel,
    kStopSharingButton, kHideButton, kStatusPermissionsMissing, kStatusSharing,
    kIncomingCallTitle, kConnectingCallTitle, kRunningCallTitle, kCustomerOnlyTitle, kCallEndedTitle,
    kAcceptCaption, kMicrophoneCaption, kHangUpCaption, kClose, kMicrophoneRefused, kWaitingForMicrophone,
    kInputPlaceholder, kSendTooltip, kPauseCaption, kResumeCaption, kSendFileTooltip, kSendFileDisabledTooltip,
    kStatusReconnecting, kOwnName, kTechnicianName, kSystemNotices[0], kSystemNotices[1], kSystemNotices[2],
    kSystemNotices[3], kSystemNotices[4], kSystemNotices[5], kSystemNotices[6], kSystemNotices[7], kSystemNotices[8],
    kFileTransferTitle, kOneTransferAtATime, kOk, kFileTransferCancelInformative, kUploadWaiting, kIncomingFile,
    kTransferFinished, kDownloadFinished, kTransferFailed, kTransferCancelled,
};

} // namespace corvale::ui::msg
