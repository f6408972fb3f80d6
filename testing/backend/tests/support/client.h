#pragma once
// A plain Beast/Asio client for the backend's own tests: HTTP and WebSocket,
// plain or TLS (verifying against a given CA file), direct or through a proxy.
// Synchronous; every call gives up after its time-out.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/message.h"

namespace client {

using backend::Headers;

struct Connection {
    std::uint16_t port = 0;
    bool tls = false;
    std::filesystem::path caFile{};       // the only CA trusted
    std::string verifyHost = "127.0.0.1"; // the name the certificate must carry
    std::optional<std::uint16_t> proxyPort{};
    std::string proxyAuthorization{}; // the Proxy-Authorization value, if any
    std::chrono::milliseconds timeout{5000};
};

struct RequestSpec {
    std::string method = "GET";
    std::string target = "/"; // sent as it is when it starts with "http://"
    Headers headers{};
    std::string body{};
};

struct Response {
    std::string error{}; // empty when a whole response arrived
    bool timedOut = false;
    int status = 0;
    Headers headers{};
    std::string body{};
    bool chunked = false;
};

// Through a proxy, a TLS connection is tunnelled with CONNECT and a plain
// request is sent in absolute form. A refused CONNECT is that response.
Response fetch(Connection const& connection, RequestSpec const& request);
// The requests in turn on one connection; stops after the first failure.
std::vector<Response> fetchAll(Connection const& connection, std::vector<RequestSpec> const& requests);

struct WsMessage {
    enum class Kind { Text, Binary, Closed, Failed };
    Kind kind = Kind::Failed;
    std::string data{}; // message, close reason, or the error
    int closeCode = 0;
};

// A WebSocket client, direct only. A read that times out ends the connection.
class WsClient {
public:
    WsClient();
    ~WsClient();

    // False on failure, with the refusing status (0 when not HTTP) and the error.
    bool connect(Connection const& connection, std::string const& target, Headers const& headers = {});
    int refusedStatus() const { return refusedStatus_; }
    std::string const& error() const { return error_; }
    Headers const& handshakeHeaders() const { return handshakeHeaders_; }

    bool sendText(std::string const& text);
    bool sendBinary(std::string const& bytes);
    bool ping(std::string const& payload);
    bool close(int code, std::string const& reason = {});
    // The next message, or how the connection ended; nullopt on time-out.
    std::optional<WsMessage> read(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    // Control frames from the server, recorded as they were read.
    std::vector<std::string> pingsReceived() const;
    std::vector<std::string> pongsReceived() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    int refusedStatus_ = 0;
    std::string error_;
    Headers handshakeHeaders_;
};

} // namespace client
