#include "common/util/website_url.h"

#include <string_view>

#include "common/logging/ilogger.h"
#include "common/util/strings.h"

namespace common::util {

namespace {

bool isHostCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
}

bool isDomainCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || c == '.';
}

bool isPathCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '/' ||
           c == ' ' || c == '.' || c == '-';
}

// Whether `url` matches, whole, the address pattern
//   ^(https?:\/\/)?([\da-z\.-]+)\.([a-z\.]{2,6})([\/\w \.-]*)*\/?$
// Run by a backtracking matcher that pattern takes exponential time on some
// failing inputs, so the same language is checked here in one pass:
// - the repeated tail group and the final "/" together accept any run of
//   path characters, and every host and domain character is a path
//   character too, so after the scheme all characters must be path
//   characters;
// - the host, the dot and the domain then only need to fit at the start:
//   some '.' after at least one host character, followed by two domain
//   characters, with only host characters before those two.
bool matchesWebsitePattern(std::string_view url)
{
    for (std::string_view scheme : {"https://", "http://"}) {
        if (url.starts_with(scheme)) {
            url.remove_prefix(scheme.size());
            break;
        }
    }
    for (char c : url)
        if (!isPathCharacter(c))
            return false;
    for (std::size_t dot = 1; dot + 2 < url.size() && isHostCharacter(url[dot - 1]); ++dot) {
        if (url[dot] == '.' && isDomainCharacter(url[dot + 1]) && isDomainCharacter(url[dot + 2]))
            return true;
    }
    return false;
}

} // namespace

std::string generalizeWebsiteUrl(std::string url)
{
    auto logger = ILogger::create("generalizeWebsiteUrl");
    if (url.empty()) {
        logger->error("Website url is empty");
        return {};
    }
    if (url.find("https://") == std::string::npos)
        url.insert(0, "https://");
    replace(url, "devices-iot", "devices");
    if (!matchesWebsitePattern(url)) {
        logger->error("Invalid url: %s", url.c_str());
        return {};
    }
    return url;
}

} // namespace common::util
