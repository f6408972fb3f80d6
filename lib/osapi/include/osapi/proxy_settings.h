#pragma once
// The system's proxy settings: manual HTTP, HTTPS and SOCKS proxies and a
// proxy auto-configuration script.
//
// They are kept in the JSON file
// "/Library/Preferences/SystemConfiguration/proxies.json" under the system
// root, one object with the members
//   "HTTPEnable", "HTTPProxy", "HTTPPort",
//   "HTTPSEnable", "HTTPSProxy", "HTTPSPort",
//   "SOCKSEnable", "SOCKSProxy", "SOCKSPort",
//   "ProxyAutoConfigEnable", "ProxyAutoConfigURLString"
// (flags as 0/1 or true/false, ports as numbers, the rest as strings; other
// members are ignored). Without that file the settings are taken from the
// environment variables http_proxy, https_proxy and all_proxy (each also in
// upper case, the lower-case one first): http_proxy gives the HTTP proxy,
// https_proxy the HTTPS proxy, all_proxy a SOCKS proxy when its scheme is
// socks, socks4, socks4a, socks5 or socks5h, and otherwise the HTTP and HTTPS
// proxies not given on their own. A URL without a port takes its scheme's
// (80 for http, 443 for https, 1080 for socks); one without a scheme is http.
// User names and passwords in these URLs are not used.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace osapi {

struct ProxyServerSetting {
    bool enabled = false;
    std::optional<std::string> host{};
    std::optional<std::int64_t> port{};

    friend bool operator==(ProxyServerSetting const&, ProxyServerSetting const&) = default;
};

struct SystemProxySettings {
    ProxyServerSetting http{};
    ProxyServerSetting https{};
    ProxyServerSetting socks{};
    bool autoConfigEnabled = false;
    std::optional<std::string> autoConfigUrl{};

    friend bool operator==(SystemProxySettings const&, SystemProxySettings const&) = default;
};

// The settings file's path under the system root.
std::filesystem::path systemProxySettingsPath();

// The current settings; none when there is neither a settings file nor a
// proxy variable in the environment, and none when the file cannot be read or
// holds no JSON object. A member of the wrong type counts as absent.
std::optional<SystemProxySettings> systemProxySettings();

} // namespace osapi
