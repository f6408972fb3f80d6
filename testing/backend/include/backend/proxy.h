#pragma once
// A small HTTP proxy on 127.0.0.1 for the proxy paths of clients: it forwards
// plain requests given in absolute form ("GET http://127.0.0.1:1234/x") and
// tunnels CONNECT, both only to loopback targets (and its loopback aliases). With credentials set it
// answers 407 with "Proxy-Authenticate: Basic" until a request carries
// matching Basic Proxy-Authorization.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/message.h"
#include "backend/recording.h"

namespace backend {

// One request the proxy received and the status it answered with (for a
// forwarded request: the upstream's status; 502 when the upstream failed).
struct ProxyExchange {
    Request request{};
    int status = 0;
};

// The Proxy-Authorization (or Authorization) value for Basic credentials:
// "Basic " and the base64 of "user:password".
std::string basicAuthorization(std::string const& user, std::string const& password);

class Proxy {
public:
    struct Options {
        std::string realm = "helmora-test";
        // Closes the client connection after every 407, as some proxies do.
        bool closeAfterChallenge = false;
        // Host names the proxy reaches at 127.0.0.1, like "localhost". Clients
        // send requests for loopback addresses and "localhost" past every
        // proxy; a name of this list still takes them through it.
        std::vector<std::string> loopbackAliases{};
    };

    Proxy();
    explicit Proxy(Options options);
    ~Proxy(); // stops
    Proxy(Proxy const&) = delete;
    Proxy& operator=(Proxy const&) = delete;

    bool start();
    void stop();

    std::uint16_t port() const;
    std::string url() const; // "http://127.0.0.1:<port>"

    // From now on only requests with these Basic credentials pass; safe while running.
    void requireBasic(std::string user, std::string password);
    // From now on every request passes.
    void allowAll();
    // From now on every CONNECT that passes the credentials is answered with
    // this status instead of a tunnel, as a proxy whose policy forbids the
    // target does; 0 tunnels again.
    void refuseTunnels(int status);

    Recording<ProxyExchange>& exchanges();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace backend
