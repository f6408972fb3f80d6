#include "osapi/proxy_settings.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

#include <rapidjson/document.h>

#include "jsontext/parse.h"
#include "osapi/files.h"
#include "osapi/system_root.h"

namespace osapi {

namespace {

std::optional<std::string> environment(const char* lowerCaseName, const char* upperCaseName)
{
    for (const char* name : {lowerCaseName, upperCaseName})
        if (const char* value = std::getenv(name); value && *value)
            return std::string(value);
    return std::nullopt;
}

struct ProxyUrl {
    std::string scheme;
    ProxyServerSetting setting;
};

// "scheme://user:password@host:port/path", every part but the host optional.
std::optional<ProxyUrl> parseProxyUrl(std::string_view url)
{
    ProxyUrl parsed;
    if (const auto end = url.find("://"); end != std::string_view::npos) {
        for (char c : url.substr(0, end))
            parsed.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        url.remove_prefix(end + 3);
    } else {
        parsed.scheme = "http";
    }
    url = url.substr(0, url.find_first_of("/?#"));
    if (const auto at = url.rfind('@'); at != std::string_view::npos)
        url.remove_prefix(at + 1);

    std::string_view host = url;
    std::string_view port;
    if (url.starts_with('[')) {
        const auto close = url.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = url.substr(1, close - 1);
        if (url.size() > close + 1 && url[close + 1] == ':')
            port = url.substr(close + 2);
    } else if (const auto colon = url.rfind(':'); colon != std::string_view::npos) {
        host = url.substr(0, colon);
        port = url.substr(colon + 1);
    }
    if (host.empty())
        return std::nullopt;

    std::int64_t number = 0;
    if (port.empty()) {
        number = parsed.scheme == "https" ? 443 : parsed.scheme.starts_with("socks") ? 1080 : 80;
    } else {
        for (char c : port) {
            if (c < '0' || c > '9')
                return std::nullopt;
            number = number * 10 + (c - '0');
            if (number > 65535)
                return std::nullopt;
        }
    }
    parsed.setting = {true, std::string(host), number};
    return parsed;
}

std::optional<SystemProxySettings> settingsFromEnvironment()
{
    SystemProxySettings settings;
    bool found = false;
    const auto take = [&](const char* lower, const char* upper) -> std::optional<ProxyUrl> {
        const auto value = environment(lower, upper);
        if (!value)
            return std::nullopt;
        found = true;
        return parseProxyUrl(*value);
    };
    if (const auto http = take("http_proxy", "HTTP_PROXY"))
        settings.http = http->setting;
    if (const auto https = take("https_proxy", "HTTPS_PROXY"))
        settings.https = https->setting;
    if (const auto all = take("all_proxy", "ALL_PROXY")) {
        if (all->scheme == "socks" || all->scheme == "socks4" || all->scheme == "socks4a" || all->scheme == "socks5"
            || all->scheme == "socks5h") {
            settings.socks = all->setting;
        } else {
            if (!settings.http.enabled)
                settings.http = all->setting;
            if (!settings.https.enabled)
                settings.https = all->setting;
        }
    }
    if (!found)
        return std::nullopt;
    return settings;
}

bool readFlag(rapidjson::Value const& object, const char* name)
{
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd())
        return false;
    if (member->value.IsBool())
        return member->value.GetBool();
    return member->value.IsInt64() && member->value.GetInt64() != 0;
}

std::optional<std::string> readText(rapidjson::Value const& object, const char* name)
{
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsString())
        return std::nullopt;
    return std::string(member->value.GetString(), member->value.GetStringLength());
}

ProxyServerSetting readServer(rapidjson::Value const& object, std::string const& prefix)
{
    ProxyServerSetting setting;
    setting.enabled = readFlag(object, (prefix + "Enable").c_str());
    setting.host = readText(object, (prefix + "Proxy").c_str());
    if (const auto port = object.FindMember((prefix + "Port").c_str());
        port != object.MemberEnd() && port->value.IsInt64())
        setting.port = port->value.GetInt64();
    return setting;
}

} // namespace

std::filesystem::path systemProxySettingsPath()
{
    return systemPath("/Library/Preferences/SystemConfiguration/proxies.json");
}

std::optional<SystemProxySettings> systemProxySettings()
{
    std::error_code error;
    const auto bytes = readFile(systemProxySettingsPath(), error);
    if (error == std::errc::no_such_file_or_directory)
        return settingsFromEnvironment();
    if (error)
        return std::nullopt; // there, but unreadable
    const std::string text(bytes.begin(), bytes.end());
    rapidjson::Document document;
    if (!jsontext::parse(document, text) || !document.IsObject())
        return std::nullopt;

    SystemProxySettings settings;
    settings.http = readServer(document, "HTTP");
    settings.https = readServer(document, "HTTPS");
    settings.socks = readServer(document, "SOCKS");
    settings.autoConfigEnabled = readFlag(document, "ProxyAutoConfigEnable");
    settings.autoConfigUrl = readText(document, "ProxyAutoConfigURLString");
    return settings;
}

} // namespace osapi
