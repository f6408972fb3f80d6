// The backend tests' WebSocket client (client.h), plain or TLS.

#include "ws_operations.h"

namespace client {

using namespace io;

// Holds the io_context, the one socket that either stream wraps, and at most one of plain or
// secure, chosen by connect. tls is declared before secure, so it is destroyed after the stream
// that uses it.
struct WsClient::Impl {
    // Calls `operation` with whichever stream is in use; it returns the awaitable to run.
    template <class Operation>
    auto withStream(Operation&& operation)
    {
        // Precondition: connect has emplaced one of the two streams.
        return plain ? operation(*plain) : operation(*secure);
    }

    template <class T>
    std::optional<T> run(asio::awaitable<T> task, std::chrono::milliseconds limit)
    {
        // On time-out the socket is closed, which fails the pending operation; later operations on
        // the connection fail as well.
        return runFor(context, std::move(task), limit, [this] { closeSocket(socket); });
    }

    template <class Ws>
    void watchControlFrames(Ws& ws)
    {
        // Beast still answers pings itself; this only records payloads. The callback runs inside a
        // read, so frames show up here only after a read call.
        ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::ping)
                pings.emplace_back(payload);
            else if (kind == websocket::frame_type::pong)
                pongs.emplace_back(payload);
        });
    }

    asio::io_context context;
    tcp::socket socket{context};
    std::unique_ptr<ssl::context> tls;
    std::optional<PlainWs> plain;
    std::optional<SecureWs> secure;
    std::vector<std::string> pings;
    std::vector<std::string> pongs;
    // Replaced by the connection's limit in connect; every call except read uses it.
    std::chrono::milliseconds timeout{5000};
};

namespace {

asio::awaitable<boost::system::error_code> connectSocket(tcp::socket& socket, std::uint16_t port)
{
    auto [ec] = co_await socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), nothrow);
    co_return ec;
}

} // namespace

WsClient::WsClient() : impl_(std::make_unique<Impl>()) {}

WsClient::~WsClient() = default;

bool WsClient::connect(Connection const& connection, std::string const& target, Headers const& headers)
{
    impl_->timeout = connection.timeout;
    auto ec = impl_->run(connectSocket(impl_->socket, connection.port), connection.timeout);
    // A nullopt means the run timed out; a set error code means the connect itself failed.
    if (!ec || *ec) {
        error_ = ec ? ec->message() : "timed out";
        return false;
    }
    if (connection.tls) {
        // makeTlsContext writes its failure straight into error_.
        impl_->tls = makeTlsContext(connection, error_);
        if (!impl_->tls)
            return false;
        impl_->secure.emplace(impl_->socket, *impl_->tls);
        // The TLS handshake runs on the ssl layer beneath the WebSocket stream, before the
        // upgrade.
        ec = impl_->run(tlsHandshake(impl_->secure->next_layer(), connection.verifyHost), connection.timeout);
        if (!ec || *ec) {
            error_ = "TLS handshake: " + (ec ? ec->message() : std::string("timed out"));
            return false;
        }
        impl_->watchControlFrames(*impl_->secure);
    } else {
        impl_->plain.emplace(impl_->socket);
        impl_->watchControlFrames(*impl_->plain);
    }
    websocket::response_type response;
    ec = impl_->run(impl_->withStream([&]<class Ws>(Ws& ws) {
        return WsOperations<Ws>::upgrade(ws, authority(connection.port), target, headers, response);
    }),
                    connection.timeout);
    // The server's headers are kept even when the upgrade fails. refusedStatus_ is set only on
    // failure, from whatever part of the response arrived, for example 403 from a handshake that
    // refuses.
    handshakeHeaders_ = toHeaders(response.base());
    if (!ec || *ec) {
        error_ = ec ? ec->message() : "timed out";
        refusedStatus_ = static_cast<int>(response.result_int());
        return false;
    }
    return true;
}

bool WsClient::sendText(std::string const& text)
{
    auto sent = impl_->run(impl_->withStream([&]<class Ws>(Ws& ws) { return WsOperations<Ws>::write(ws, true, text); }),
                           impl_->timeout);
    // A time-out reads as a failed send.
    return sent.value_or(false);
}

bool WsClient::sendBinary(std::string const& bytes)
{
    auto sent = impl_->run(
        impl_->withStream([&]<class Ws>(Ws& ws) { return WsOperations<Ws>::write(ws, false, bytes); }), impl_->timeout);
    return sent.value_or(false);
}

bool WsClient::ping(std::string const& payload)
{
    auto sent = impl_->run(impl_->withStream([&]<class Ws>(Ws& ws) { return WsOperations<Ws>::ping(ws, payload); }),
                           impl_->timeout);
    return sent.value_or(false);
}

bool WsClient::close(int code, std::string const& reason)
{
    auto closed = impl_->run(
        impl_->withStream([&]<class Ws>(Ws& ws) { return WsOperations<Ws>::close(ws, code, reason); }), impl_->timeout);
    return closed.value_or(false);
}

std::optional<WsMessage> WsClient::read(std::chrono::milliseconds timeout)
{
    // Uses its own limit instead of the connection's; nullopt on time-out, and the socket is
    // closed by then.
    return impl_->run(impl_->withStream([]<class Ws>(Ws& ws) { return WsOperations<Ws>::read(ws); }), timeout);
}

std::vector<std::string> WsClient::pingsReceived() const
{
    // Returns a copy, a snapshot of the pings recorded so far.
    return impl_->pings;
}

std::vector<std::string> WsClient::pongsReceived() const
{
    return impl_->pongs;
}

} // namespace client
