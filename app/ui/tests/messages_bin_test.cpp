// The store the build makes for the bundle holds an English text for every
// id the windows use, with the placeholder where a text takes one.
#include <gtest/gtest.h>

#include "common-ui/localization_wrapper.h"
#include "common-ui/permission_window_controller.h"
#include "common/localization/message_map.h"
#include "ui/app_delegate.h"
#include "ui/message_ids.h"

using namespace corvale::ui;

TEST(BundleMessages, EveryIdTheWindowsUseHasAText)
{
    common::MessageMap store{HELMORA_BUNDLE_RESOURCE_DIR};
    store.loadMessageArray(0);
    ASSERT_TRUE(store.setLanguageByCode(L"en"));
    std::vector<std::uint32_t> ids(msg::kAll.begin(), msg::kAll.end());
    ids.insert(ids.end(), ZRPermissionWindowController::Texts::kMessageIds.begin(),
               ZRPermissionWindowController::Texts::kMessageIds.end());
    for (auto const& [key, id] : corvale::ui::ZRAppDelegate::menuKeys())
        ids.push_back(id);
    for (auto id : ids)
        EXPECT_STRNE(store.getRawMessage(id), L"") << "message " << id;

    for (auto id : {msg::kRemoteControlMessage, msg::kRemoteControlInformative, msg::kProxyCredentialsMessage,
                    msg::kIncomingCallTitle, msg::kConnectingCallTitle, msg::kUploadWaiting, msg::kIncomingFile,
                    msg::kTransferFinished, msg::kDownloadFinished, msg::kTransferFailed, msg::kTransferCancelled})
        EXPECT_NE(std::wstring(store.getRawMessage(id)).find(L"${0}"), std::wstring::npos) << "message " << id;
    EXPECT_NE(std::wstring(store.getRawMessage(msg::kTransferCancelled)).find(L"${1}"), std::wstring::npos);
    // The default texts are the English ones.
    EXPECT_FALSE(store.setLanguageByCode(L"xx"));
    EXPECT_STRNE(store.getRawMessage(msg::kRemoteControlAllow), L"");
}
