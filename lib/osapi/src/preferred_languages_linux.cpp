#include "osapi/preferred_languages.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace osapi {

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool isPlainLocale(std::string_view locale)
{
    return locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.");
}

// "pt_BR.UTF-8@euro" -> "pt-BR"
std::string languageTag(std::string_view locale)
{
    locale = locale.substr(0, locale.find_first_of(".@"));
    std::string tag(locale);
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
}

class EnvironmentPreferredLanguages final : public IPreferredLanguages {
public:
    std::vector<std::string> preferredLanguages() const override
    {
        std::string locale;
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            locale = environment(name);
            if (!locale.empty())
                break;
        }
        if (isPlainLocale(locale))
            return {};

        std::vector<std::string> languages;
        const auto add = [&](std::string_view entry) {
            if (isPlainLocale(entry))
                return;
            auto tag = languageTag(entry);
            if (!tag.empty() && std::find(languages.begin(), languages.end(), tag) == languages.end())
                languages.push_back(std::move(tag));
        };
        const auto list = environment("LANGUAGE");
        std::string_view rest = list;
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            add(rest.substr(0, colon));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
        add(locale);
        return languages;
    }
};

} // namespace

IPreferredLanguages const& systemPreferredLanguages()
{
    static const EnvironmentPreferredLanguages languages;
    return languages;
}

} // namespace osapi
