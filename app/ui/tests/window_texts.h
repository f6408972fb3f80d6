#pragma once
// A small store for the windows' tests: every id the windows use reads
// "t<id>"; those that take parameters add them ("t3 ${0}/${0}",
// "t111 ${0}|${1}"), some twice, so that a test sees which text went where
// and how the parameters were filled.

#include <filesystem>
#include <memory>
#include <string>

#include "common-ui/localization_wrapper.h"
#include "common-ui/permission_window_controller.h"
#include "fixtures/message_store.h"
#include "ui/app_delegate.h"
#include "ui/message_ids.h"

namespace uitest {

inline std::shared_ptr<LocalizationWrapper> windowTexts(std::filesystem::path const& folder)
{
    std::map<unsigned long, std::string> english;
    for (auto id : corvale::ui::msg::kAll)
        english[id] = "t" + std::to_string(id);
    for (auto id : ZRPermissionWindowController::Texts::kMessageIds)
        english[id] = "t" + std::to_string(id);
    for (auto const& [key, id] : corvale::ui::ZRAppDelegate::menuKeys())
        english[id] = "t" + std::to_string(id);
    namespace msg = corvale::ui::msg;
    for (auto id : {msg::kRemoteControlMessage, msg::kRemoteControlInformative, msg::kProxyCredentialsMessage,
                    msg::kIncomingCallTitle, msg::kConnectingCallTitle})
        english[id] += " ${0}/${0}";
    for (auto id : {msg::kUploadWaiting, msg::kIncomingFile, msg::kTransferFinished, msg::kDownloadFinished,
                    msg::kTransferFailed})
        english[id] += " ${0}";
    english[msg::kTransferCancelled] += " ${0}|${1}";
    english[msg::kSystemNotices[8]] += " ${0}/${1}/${0}";
    fixtures::writeMessageStore(folder, {{"en", english}});
    return std::make_shared<LocalizationWrapper>(QStringLiteral("en"), folder);
}

// The texts of the product, from the store the build made.
inline std::shared_ptr<LocalizationWrapper> productTexts()
{
    return std::make_shared<LocalizationWrapper>(QStringLiteral("en"), HELMORA_BUNDLE_RESOURCE_DIR);
}

} // namespace uitest
