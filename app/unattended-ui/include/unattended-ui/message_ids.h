#pragma once
// The message ids of the menu-bar process's texts in the localisation store
// (common-ui/localization_wrapper.h). The bundle's "messages.bin" must hold a
// text for each (lib/common-ui/resources/messages.json). The menu's entries
// take theirs through their keys (AppDelegate::menuKeys()).

#include <array>
#include <cstdint>

namespace corvale::unattended::msg {

// The status line, by connection state (0 connected, 1 interrupted, 2 disconnected).
inline constexpr std::array<std::uint32_t, 3> kConnectionStatus = {77, 120, 149};

// The yes/no question; the uninstall question's title and text ("${0}": the product).
inline constexpr std::uint32_t kNo = 176;
inline constexpr std::uint32_t kYes = 62;
inline constexpr std::uint32_t kUninstallTitle = 30;
inline constexpr std::uint32_t kUninstallText = 151;

// The dialogs.
inline constexpr std::uint32_t kProxyCredentialsMessage = 84; // "${0}": the proxy's description
inline constexpr std::uint32_t kUserNameLabel = 128;
inline constexpr std::uint32_t kPasswordLabel = 57;
inline constexpr std::uint32_t kOk = 175;
inline constexpr std::uint32_t kCancel = 4;
inline constexpr std::uint32_t kJoinSessionMessage = 61;
inline constexpr std::uint32_t kPinLabel = 83;

// The About window.
inline constexpr std::uint32_t kVersionTitle = 43; // "${0}": the version
inline constexpr std::uint32_t kCopyright = 162;   // "${0}": the year
inline constexpr std::uint32_t kClose = 58;
inline constexpr std::uint32_t kDetails = 99;
inline constexpr std::uint32_t kCompanyId = 31;   // "${0}"
inline constexpr std::uint32_t kEnvironment = 148; // "${0}"
inline constexpr std::uint32_t kDeviceId = 168;   // "${0}"
inline constexpr std::uint32_t kNewerVersion = 22;
inline constexpr std::uint32_t kLatestVersion = 42;
inline constexpr std::uint32_t kNotConnectedTitle = 144;
inline constexpr std::uint32_t kNotConnectedText = 87;
inline constexpr std::uint32_t kNoNetworkTitle = 8;
inline constexpr std::uint32_t kNoNetworkText = 29;
inline constexpr std::uint32_t kProxyBlocksTitle = 117;
inline constexpr std::uint32_t kProxyBlocksText = 158;

// Every id above; the permission window's are
// ZRPermissionWindowController::Texts::kMessageIds.
inline constexpr std::array kAll = {
    kConnectionStatus[0], kConnectionStatus[1], kConnectionStatus[2], kNo, kYes, kUninstallTitle, kUninstallText,
    kProxyCredentialsMessage, kUserNameLabel, kPasswordLabel, kOk, kCancel, kJoinSessionMessage, kPinLabel,
    kVersionTitle, kCopyright, kClose, kDetails, kCompanyId, kEnvironment, kDeviceId, kNewerVersion, kLatestVersion,
    kNotConnectedTitle, kNotConnectedText, kNoNetworkTitle, kNoNetworkText, kProxyBlocksTitle, kProxyBlocksText,
};

// The texts that take "${0}".
inline constexpr std::array kWithArgument = {kUninstallTitle, kUninstallText, kProxyCredentialsMessage, kVersionTitle,
                                             kCopyright, kCompanyId, kEnvironment, kDeviceId};

} // namespace corvale::unattended::msg
