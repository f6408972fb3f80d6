/*
 * Opens an http or https URL by running the configured program with the URL as the console user.
 * It does this only after checking the URL's form and that this process may act for that user.
 * fromSystem fills the console-user lookup from the desktop session, and createUrlOpener wraps the
 * settings in the private UrlOpener.
 */
#include "osapi/url_opener.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "console_command.h"

namespace osapi {
namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size()
        && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char expected, char actual) {
               return expected == std::tolower(static_cast<unsigned char>(actual));
           });
}

class UrlOpener final : public IUrlOpener {
public:
    explicit UrlOpener(UrlOpenerSettings settings) : settings_(std::move(settings)) {}

    std::error_code openUrl(std::string const& url) override
    {
        if (!isWebUrl(url))
            return std::make_error_code(std::errc::invalid_argument);
        // With no lookup callable set, the console user counts as absent and the call fails with
        // no_such_device_or_address.
        const auto user = settings_.consoleUser ? settings_.consoleUser() : std::nullopt;
        if (!user)
            return std::make_error_code(std::errc::no_such_device_or_address);
        // Another user's session is reached only when the process runs with effective uid 0.
        if (user->uid != ::geteuid() && ::geteuid() != 0)
            return std::make_error_code(std::errc::operation_not_permitted);
        return detail::runCommand({settings_.program.string(), url}, user, detail::Wait::Detached,
                                  std::generic_category());
    }

private:
    UrlOpenerSettings settings_;
};

} // namespace

bool isWebUrl(std::string_view url)
{
    std::string_view rest;
    if (startsWithNoCase(url, "http://"))
        rest = url.substr(7);
    else if (startsWithNoCase(url, "https://"))
        rest = url.substr(8);
    else
        return false;
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
        return false;
    return std::none_of(url.begin(), url.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

UrlOpenerSettings UrlOpenerSettings::fromSystem()
{
    UrlOpenerSettings settings;
    settings.consoleUser = [] { return createDesktopSession()->state().consoleUser; };
    return settings;
}

std::unique_ptr<IUrlOpener> createUrlOpener(UrlOpenerSettings settings)
{
    return std::make_unique<UrlOpener>(std::move(settings));
}

} // namespace osapi
