#pragma once
// A corporate network in miniature, for the proxy paths of clients: tinyproxy,
// a proxy address that refuses every connection, and nginx serving a proxy
// auto-configuration script and pages that echo the "Via" header a proxy adds
// (over HTTPS too, when given a certificate for the address 0.0.0.0).
// The script is made the system's proxy setting (osapi/proxy_settings.h,
// under the system root the test set).

#include <cstdint>
#include <optional>
#include <string>

#include "servers/loopback.h"
#include "servers/nginx.h"
#include "servers/tinyproxy.h"

namespace servers {

class ProxyNetwork {
public:
    explicit ProxyNetwork(std::optional<Nginx::Tls> tls = std::nullopt);

    // Empty when every server started; else why not (for a test's skip).
    std::string failure() const;

    // Serves a script whose FindProxyForURL(url, host) returns `answer`, a
    // JavaScript expression that may use the texts `proxy` ("PROXY
    // 127.0.0.1:<tinyproxy>") and `down` ("PROXY 127.0.0.1:<refusing port>"),
    // and makes it the system's auto-configuration script.
    void answer(std::string const& answer) const;
    // The system's settings name the HTTP and HTTPS proxy 127.0.0.1:`port`
    // (no script), or, with port 0, nothing at all.
    static void useManualProxy(std::uint16_t port);

    // The address of a page whose body is "via=<Via header>" (a download
    // named "page.txt"), under a name
    // that the network library does not take for the local host (it sends
    // requests for loopback names past every proxy) and that reaches nginx
    // directly as well as through tinyproxy.
    std::string pageUrl(std::string const& path) const;
    // The same page over HTTPS (with a certificate only). Through tinyproxy it
    // goes by CONNECT, so its body shows no "Via" header.
    std::string securePageUrl(std::string const& path) const;

    Nginx web;
    Tinyproxy proxy;
    std::uint16_t const downPort = unusedPort();
};

} // namespace servers
