#include "osapi/preferred_languages.h"

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

TEST(PreferredLanguages, FromTheEnvironmentAsMessageCataloguesReadIt)
{
    struct Case {
        std::optional<std::string> language, all, messages, lang;
        std::vector<std::string> expected;
    };
    const std::nullopt_t unset = std::nullopt;
    const Case cases[] = {
        {unset, unset, unset, unset, {}},
        {unset, unset, unset, "C", {}},
        {unset, unset, unset, "C.UTF-8", {}},
        {unset, unset, unset, "POSIX", {}},
        {unset, unset, unset, "de_DE.UTF-8", {"de-DE"}},
        {unset, unset, unset, "pt_BR.UTF-8@euro", {"pt-BR"}},
        {unset, unset, "fr_CA.UTF-8", "de_DE.UTF-8", {"fr-CA"}},
        {unset, "ja_JP.eucJP", "fr_CA.UTF-8", "de_DE.UTF-8", {"ja-JP"}},
        {"pt_BR:en", unset, unset, "de_DE.UTF-8", {"pt-BR", "en", "de-DE"}},
        {"zh_TW:de_DE", unset, unset, "de_DE.UTF-8", {"zh-TW", "de-DE"}},
        {"fr", unset, unset, "C", {}},         // LANGUAGE counts only for a real locale
        {"::fr::", unset, unset, "el_GR", {"fr", "el-GR"}},
        {"", "", "", "nl_NL", {"nl-NL"}},      // empty variables are unset
    };
    for (auto const& c : cases) {
        fixtures::ScopedEnv language("LANGUAGE", c.language);
        fixtures::ScopedEnv all("LC_ALL", c.all);
        fixtures::ScopedEnv messages("LC_MESSAGES", c.messages);
        fixtures::ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(osapi::systemPreferredLanguages().preferredLanguages(), c.expected)
            << c.language.value_or("-") << " " << c.all.value_or("-") << " " << c.messages.value_or("-") << " "
            << c.lang.value_or("-");
    }
}
