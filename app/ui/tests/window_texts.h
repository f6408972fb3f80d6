#pragma once
// A small store for the windows' tests: every id the windows use reads
// "t<id>", those that take a parameter put it in twice ("t3 ${0}/${0}"), so
// a test sees which text went where and how the parameter was filled.

#include <filesystem>
#include <memory>
#include <string>

#include "common-ui/localization_wrapper.h"
#include "common-ui/permission_window_controller.h"
#include "fixtures/message_store.h"
#include "ui/message_ids.h"

namespace uitest {

inline std::shared_ptr<LocalizationWrapper> windowTexts(std::filesystem::path const& folder)
{
    std::map<unsigned long, std::string> english;
    for (auto id : corvale::ui::msg::kAll)
        english[id] = "t" + std::to_string(id);
    for (auto id : ZRPermissionWindowController::Texts::kMessageIds)
        english[id] = "t" + std::to_string(id);
    for (auto id : {corvale::ui::msg::kRemoteControlMessage, corvale::ui::msg::kRemoteControlInformative,
                    corvale::ui::msg::kProxyCredentialsMessage, corvale::ui::msg::kIncomingCallTitle,
                    corvale::ui::msg::kConnectingCallTitle})
        english[id] += " ${0}/${0}";
    fixtures::writeMessageStore(folder, {{"en", english}});
    return std::make_shared<LocalizationWrapper>(QStringLiteral("en"), folder);
}

// The texts of the product, from the store the build made.
inline std::shared_ptr<LocalizationWrapper> productTexts()
{
    return std::make_shared<LocalizationWrapper>(QStringLiteral("en"), HELMORA_BUNDLE_RESOURCE_DIR);
}

} // namespace uitest
