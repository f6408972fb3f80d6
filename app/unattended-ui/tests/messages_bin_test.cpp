// The store the build makes for the bundle holds an English text for every
// id the menu-bar process uses, with the placeholder where a text takes one.
#include <gtest/gtest.h>

#include "common-ui/localization_wrapper.h"
#include "common/localization/message_map.h"
#include "unattended-ui/app_delegate.h"
#include "unattended-ui/message_ids.h"

namespace msg = corvale::unattended::msg;

TEST(BundleMessages, EveryIdTheMenuBarProcessUsesHasAText)
{
    common::MessageMap store{HELMORA_BUNDLE_RESOURCE_DIR};
    store.loadMessageArray(0);
    ASSERT_TRUE(store.setLanguageByCode(L"en"));
    std::vector<std::uint32_t> ids(msg::kAll.begin(), msg::kAll.end());
    for (auto const& [key, id] : corvale::unattended::AppDelegate::menuKeys())
        ids.push_back(id);
    for (auto id : ids)
        EXPECT_STRNE(store.getRawMessage(id), L"") << "message " << id;
    for (auto id : msg::kWithArgument)
        EXPECT_NE(std::wstring(store.getRawMessage(id)).find(L"${0}"), std::wstring::npos) << "message " << id;
}
