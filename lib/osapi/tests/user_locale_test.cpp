#include "osapi/user_locale.h"

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

TEST(UserLocale, IsTheFirstLocaleSetWithoutCodeSetAndModifier)
{
    struct Case {
        std::optional<std::string> all, numeric, lang;
        const char* expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "de_CH.UTF-8", "de_CH"},
        {std::nullopt, "fr_FR@euro", "de_CH.UTF-8", "fr_FR"},
        {"sr_RS.UTF-8@latin", "fr_FR", "de_CH", "sr_RS"},
        {"", "", "pt_BR", "pt_BR"},
        {std::nullopt, std::nullopt, "C.UTF-8", "C"},
        {std::nullopt, std::nullopt, std::nullopt, "C"},
        {".UTF-8", std::nullopt, std::nullopt, "C"},
    };
    for (auto const& c : cases) {
        fixtures::ScopedEnv all("LC_ALL", c.all);
        fixtures::ScopedEnv numeric("LC_NUMERIC", c.numeric);
        fixtures::ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(osapi::userLocaleIdentifier(), c.expected) << c.all.value_or("-") << " " << c.lang.value_or("-");
    }
}
