/*
 * Runs a web server that serves a proxy auto-config script and a plain-text page echoing the
 * request's Via header, alongside a proxy, and points the system proxy settings file at one or the
 * other. answer() rewrites the script, whose `proxy` and `down` variables name the proxy's port
 * and downPort, and switches the settings to automatic configuration. useManualProxy() writes a
 * manual HTTP and HTTPS proxy instead. A test checks failure() before using any URL.
 */
#include "servers/proxy_network.h"

#include <filesystem>
#include <utility>

#include "fixtures/temp_dir.h"
#include "osapi/proxy_settings.h"

namespace servers {

namespace {

// Creates the settings file's folder before writing, and each call replaces the whole file with
// `json`.
void writeSettings(std::string const& json)
{
    std::filesystem::create_directories(osapi::systemProxySettingsPath().parent_path());
    fixtures::writeFile(osapi::systemProxySettingsPath(), json);
}

} // namespace

ProxyNetwork::ProxyNetwork(std::optional<Nginx::Tls> tls)
    : web(R"(location = /proxy.pac { default_type application/x-ns-proxy-autoconfig; }
    location / {
        default_type text/plain;
        add_header Content-Disposition "attachment; filename=page.txt";
        return 200 "via=$http_via";
    })",
          std::move(tls))
{
}

std::string ProxyNetwork::failure() const
{
    if (!web.started())
        return web.failure();
    if (!proxy.started())
        return proxy.failure();
    // Checked after both servers, so a zero downPort is reported only when they started.
    if (downPort == 0)
        return "no free port on 127.0.0.1";
    return {};
}

void ProxyNetwork::answer(std::string const& answer) const
{
    web.serve("proxy.pac", "var proxy = 'PROXY 127.0.0.1:" + std::to_string(proxy.port()) + "';\n" +
                               "var down = 'PROXY 127.0.0.1:" + std::to_string(downPort) + "';\n" +
                               "function FindProxyForURL(url, host) {\n  return " + answer + ";\n}\n");
    writeSettings(R"({"ProxyAutoConfigEnable": 1, "ProxyAutoConfigURLString": ")" + web.url("/proxy.pac") + R"("})");
}

void ProxyNetwork::useManualProxy(std::uint16_t port)
{
    // Port 0 writes an empty object, which sets no proxy at all.
    if (port == 0) {
        writeSettings("{}");
        return;
    }
    std::string const number = std::to_string(port);
    writeSettings(R"({"HTTPEnable": 1, "HTTPProxy": "127.0.0.1", "HTTPPort": )" + number +
                  R"(, "HTTPSEnable": 1, "HTTPSProxy": "127.0.0.1", "HTTPSPort": )" + number + "}");
}

std::string ProxyNetwork::pageUrl(std::string const& path) const
{
    // 0.0.0.0 reaches the local host, and is no loopback address to the
    // network library.
    return "http://0.0.0.0:" + std::to_string(web.port()) + path;
}

std::string ProxyNetwork::securePageUrl(std::string const& path) const
{
    return "https://0.0.0.0:" + std::to_string(web.tlsPort()) + path;
}

} // namespace servers
