/*
 * A synchronous test client built on Boost.Beast coroutines: every call spawns a coroutine on an
 * io_context and drives it on the caller's thread through runFor, which closes the socket on
 * time-out so the coroutine still finishes. HTTP runs fetch, then fetchAll, then fetchOn, which
 * connects on loopback to the proxy or the target, opens a CONNECT tunnel and a TLS session when
 * needed, then has exchangeEach send the requests in order over that one connection, stopping at
 * the first error. WsClient keeps its context, socket, TLS context and either a plain or a TLS
 * WebSocket stream in Impl. connect must succeed before the send, ping, close and read calls,
 * which reach the stream through withStream. Ping and pong payloads are recorded by a
 * control-frame callback.
 */
#include "client.h"

#include <functional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace client {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Completion tokens that return the error inside a tuple instead of throwing, so each co_await
// checks its own error code.
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// Runs `task` for at most `timeout`. On time-out `abandon` closes the sockets,
// the task ends with an error, and the result is nullopt.
template <class T>
std::optional<T> runFor(asio::io_context& context, asio::awaitable<T> task, std::chrono::milliseconds timeout,
                        std::function<void()> const& abandon)
{
    // The handler captures result and done by reference; the context is always run until its work
    // ends before returning, so the handler never outlives this frame.
    std::optional<T> result;
    bool done = false;
    asio::co_spawn(context, std::move(task), [&](std::exception_ptr error, T value) {
        done = true;
        if (!error)
            result = std::move(value);
    });
    // A context that ran out of work stays stopped until restarted, and WsClient reuses one
    // context for many tasks.
    context.restart();
    context.run_for(timeout);
    if (done)
        return result;
    // Closing the sockets makes pending operations complete with errors. The second run drains the
    // coroutine and its handler instead of leaving it suspended with references into this frame
    // and the caller's.
    abandon();
    context.restart();
    context.run();
    return std::nullopt;
}

// Always loopback with the target's port, even when the connection goes through a proxy.
std::string authority(std::uint16_t port)
{
    return "127.0.0.1:" + std::to_string(port);
}

// add keeps repeated field names as separate entries, in the order received.
Headers toHeaders(http::fields const& fields)
{
    Headers headers;
    for (auto const& field : fields)
        headers.add(std::string(field.name_string()), std::string(field.value()));
    return headers;
}

// Peer verification is always on, and only the given CA file is loaded; the default trust paths
// are not. With no caFile, ec stays clear.
std::unique_ptr<ssl::context> makeTlsContext(Connection const& connection, std::string& error)
{
    auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
    context->set_verify_mode(ssl::verify_peer);
    boost::system::error_code ec;
    if (!connection.caFile.empty())
        context->load_verify_file(connection.caFile.string(), ec);
    if (ec) {
        error = "cannot load the CA file: " + ec.message();
        return nullptr;
    }
    return context;
}

template <class Stream>
asio::awaitable<boost::system::error_code> tlsHandshake(Stream& stream, std::string host)
{
    // make_address succeeds only for an IP literal; SNI is sent just for names, while the
    // certificate is checked against the host either way.
    stream.set_verify_callback(ssl::host_name_verification(host));
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    if (ec) // a name, not an address: send it as SNI
        SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
    auto [handshakeError] = co_await stream.async_handshake(ssl::stream_base::client, nothrow);
    co_return handshakeError;
}

template <class Parser>
void fill(Response& response, Parser const& parser)
{
    // Before the header is parsed nothing is copied, so the response keeps status 0 and no
    // headers.
    if (!parser.is_header_done())
        return;
    response.status = static_cast<int>(parser.get().result_int());
    response.headers = toHeaders(parser.get().base());
    response.body = parser.get().body();
    response.chunked = parser.get().chunked();
}

template <class Stream>
asio::awaitable<Response> exchange(Stream& stream, beast::flat_buffer& buffer, Connection connection,
                                   RequestSpec spec)
{
    Response response;
    http::request<http::string_body> request;
    request.method_string(spec.method);
    bool const absolute = connection.proxyPort && !connection.tls;
    bool const given = spec.target.starts_with("http://");
    request.target(absolute && !given ? "http://" + authority(connection.port) + spec.target : spec.target);
    request.version(11);
    request.set(http::field::host, authority(connection.port));
    if (absolute && !connection.proxyAuthorization.empty())
        request.set(http::field::proxy_authorization, connection.proxyAuthorization);
    // set replaces rather than adds, so a caller's Host header overrides the default set above.
    for (auto const& [name, value] : spec.headers.fields())
        request.set(name, value);
    request.body() = spec.body;
    // prepare_payload sets the length from the body. POST and PUT get it even when empty, so they
    // carry Content-Length: 0, while a bodiless GET carries none.
    if (!spec.body.empty() || spec.method == "POST" || spec.method == "PUT")
        request.prepare_payload();

    http::request_serializer<http::string_body> serializer(request);
    boost::system::error_code ec;
    // Only the header goes first, and the interim reply is read into an empty-body parser.
    // Anything but 100 ends the exchange as bad_status; otherwise the same serializer goes on to
    // write the body.
    if (request[http::field::expect] == "100-continue") {
        std::tie(ec, std::ignore) = co_await http::async_write_header(stream, serializer, nothrow);
        http::response_parser<http::empty_body> interim;
        if (!ec)
            std::tie(ec, std::ignore) = co_await http::async_read(stream, buffer, interim, nothrow);
        if (!ec && interim.get().result() != http::status::continue_)
            ec = http::error::bad_status;
    }
    if (!ec)
        std::tie(ec, std::ignore) = co_await http::async_write(stream, serializer, nothrow);
    if (ec) {
        response.error = ec.message();
        co_return response;
    }
    http::response_parser<http::string_body> parser;
    // Removing Beast's body limit lets large test bodies arrive whole.
    parser.body_limit(boost::none);
    // HEAD answers carry Content-Length without a body; skip stops the parser from waiting for
    // those bytes.
    parser.skip(spec.method == "HEAD");
    std::tie(ec, std::ignore) = co_await http::async_read(stream, buffer, parser, nothrow);
    // Filled even on error, so a reply cut off mid-body keeps its status, headers and the bytes
    // that did arrive.
    fill(response, parser);
    if (ec)
        response.error = ec.message();
    co_return response;
}

template <class Stream>
asio::awaitable<bool> exchangeEach(Stream& stream, beast::flat_buffer& buffer, Connection connection,
                                   std::vector<RequestSpec> requests, std::vector<Response>& responses)
{
    for (auto const& spec : requests) {
        // The shared buffer keeps bytes read past one response for the next. The first error ends
        // the loop, and later requests are never sent.
        responses.push_back(co_await exchange(stream, buffer, connection, spec));
        if (!responses.back().error.empty())
            co_return false;
    }
    co_return true;
}

// A CONNECT to the target through the proxy; nullopt when the tunnel stands,
// else the proxy's answer.
asio::awaitable<std::optional<Response>> openTunnel(tcp::socket& socket, beast::flat_buffer& buffer,
                                                    Connection connection)
{
    // CONNECT names the target as host:port, the authority form.
    http::request<http::empty_body> request(http::verb::connect, authority(connection.port), 11);
    request.set(http::field::host, authority(connection.port));
    if (!connection.proxyAuthorization.empty())
        request.set(http::field::proxy_authorization, connection.proxyAuthorization);
    Response response;
    http::response_parser<http::string_body> parser;
    auto [ec, n] = co_await http::async_write(socket, request, nothrow);
    if (!ec)
        std::tie(ec, n) = co_await http::async_read_header(socket, buffer, parser, nothrow);
    // Only the header is read on success, so bytes after it stay on the socket for the TLS
    // handshake.
    if (!ec && parser.get().result() == http::status::ok)
        co_return std::nullopt; // what follows is the target's
    // A refusal is read to its end so its body can be returned.
    if (!ec)
        std::tie(ec, n) = co_await http::async_read(socket, buffer, parser, nothrow);
    fill(response, parser);
    // Every refusal carries an error, so fetchAll never mistakes it for a success.
    response.error = ec ? ec.message() : "the proxy refused the tunnel";
    co_return response;
}

asio::awaitable<bool> fetchOn(tcp::socket& socket, Connection connection, std::vector<RequestSpec> requests,
                              std::vector<Response>& responses)
{
    // A failure becomes a response holding just the error, so the caller's list gains an entry.
    auto fail = [&](std::string error) {
        responses.push_back(Response{.error = std::move(error)});
        return false;
    };
    tcp::endpoint const endpoint(asio::ip::address_v4::loopback(), connection.proxyPort.value_or(connection.port));
    if (auto [ec] = co_await socket.async_connect(endpoint, nothrow); ec)
        co_return fail(ec.message());
    beast::flat_buffer buffer;
    // Plain HTTP goes straight to the exchanges, also through a proxy, where exchange switches to
    // absolute targets.
    if (!connection.tls)
        co_return co_await exchangeEach(socket, buffer, connection, requests, responses);

    if (connection.proxyPort) {
        if (auto refused = co_await openTunnel(socket, buffer, connection)) {
            responses.push_back(std::move(*refused));
            co_return false;
        }
    }
    std::string error;
    auto context = makeTlsContext(connection, error);
    if (!context)
        co_return fail(error);
    // The TLS stream wraps a reference to the socket, so closing the socket on time-out also ends
    // the handshake and exchanges.
    ssl::stream<tcp::socket&> stream(socket, *context);
    if (auto ec = co_await tlsHandshake(stream, connection.verifyHost))
        co_return fail("TLS handshake: " + ec.message());
    co_return co_await exchangeEach(stream, buffer, connection, requests, responses);
}

void closeSocket(tcp::socket& socket)
{
    boost::system::error_code ignored;
    socket.close(ignored);
}

} // namespace

Response fetch(Connection const& connection, RequestSpec const& request)
{
    // With one request the list always has a last element: fetchOn records a response, or the
    // time-out branch adds one.
    return fetchAll(connection, {request}).back();
}

std::vector<Response> fetchAll(Connection const& connection, std::vector<RequestSpec> const& requests)
{
    asio::io_context context;
    tcp::socket socket(context);
    std::vector<Response> responses;
    auto finished = runFor(context, fetchOn(socket, connection, requests, responses), connection.timeout,
                           [&] { closeSocket(socket); });
    // After the drain, a last response that ended in error is relabelled as the time-out. An empty
    // list or a successful last response gets a new entry instead, so earlier answers are kept.
    if (!finished) {
        if (responses.empty() || responses.back().error.empty())
            responses.emplace_back();
        responses.back().error = "timed out";
        responses.back().timedOut = true;
    }
    return responses;
}

// Exactly one of plain and secure is set once connect gets past the TCP connect; the later calls
// assume one is set.
struct WsClient::Impl {
    // Calls `operation` with whichever stream is in use; it returns the awaitable to run.
    template <class Operation>
    auto withStream(Operation&& operation)
    {
        return plain ? operation(*plain) : operation(*secure);
    }

    template <class T>
    std::optional<T> run(asio::awaitable<T> task, std::chrono::milliseconds limit)
    {
        // Every time-out closes the shared socket, which ends the connection for all later calls.
        return runFor(context, std::move(task), limit, [this] { closeSocket(socket); });
    }

    template <class Ws>
    void watchControlFrames(Ws& ws)
    {
        // The callback fires while the stream processes incoming frames, so a server ping shows up
        // only after a read or close has consumed it.
        ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::ping)
                pings.emplace_back(payload);
            else if (kind == websocket::frame_type::pong)
                pongs.emplace_back(payload);
        });
    }

    // Declaration order matters: the socket and streams refer to the context, and secure refers to
    // tls. Reverse destruction removes each user before what it uses.
    asio::io_context context;
    tcp::socket socket{context};
    std::unique_ptr<ssl::context> tls;
    std::optional<websocket::stream<tcp::socket&>> plain;
    std::optional<websocket::stream<ssl::stream<tcp::socket&>>> secure;
    std::vector<std::string> pings;
    std::vector<std::string> pongs;
    // connect replaces this with the connection's timeout; sends, pings and close use it, while
    // read takes its own.
    std::chrono::milliseconds timeout{5000};
};

namespace {

asio::awaitable<boost::system::error_code> connectSocket(tcp::socket& socket, std::uint16_t port)
{
    auto [ec] = co_await socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), nothrow);
    co_return ec;
}

template <class Ws>
asio::awaitable<boost::system::error_code> upgrade(Ws& ws, std::string host, std::string target, Headers headers,
                                                   websocket::response_type& response)
{
    // Headers are captured by value because the stream keeps the decorator after this coroutine
    // returns.
    ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
        for (auto const& [name, value] : headers.fields())
            request.set(name, value);
    }));
    // The response is filled even on refusal, so connect can report the refusing status and
    // headers.
    auto [ec] = co_await ws.async_handshake(response, host, target, nothrow);
    co_return ec;
}

template <class Ws>
asio::awaitable<bool> writeMessage(Ws& ws, bool text, std::string data)
{
    // The text flag picks the opcode of the next message written.
    ws.text(text);
    auto [ec, n] = co_await ws.async_write(asio::buffer(data), nothrow);
    co_return !ec;
}

template <class Ws>
asio::awaitable<bool> sendPing(Ws& ws, std::string payload)
{
    auto [ec] = co_await ws.async_ping(websocket::ping_data(payload), nothrow);
    co_return !ec;
}

template <class Ws>
asio::awaitable<bool> sendClose(Ws& ws, int code, std::string reason)
{
    websocket::close_reason close(static_cast<std::uint16_t>(code));
    close.reason = reason;
    auto [ec] = co_await ws.async_close(close, nothrow);
    co_return !ec;
}

template <class Ws>
asio::awaitable<WsMessage> readMessage(Ws& ws)
{
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws.async_read(buffer, nothrow);
    // closed means the peer's close frame was received; its code and reason are returned instead
    // of an error.
    if (ec == websocket::error::closed)
        co_return WsMessage{WsMessage::Kind::Closed,
                            std::string(ws.reason().reason.data(), ws.reason().reason.size()), ws.reason().code};
    if (ec)
        co_return WsMessage{WsMessage::Kind::Failed, ec.message()};
    // got_text reports the opcode the message arrived with.
    co_return WsMessage{ws.got_text() ? WsMessage::Kind::Text : WsMessage::Kind::Binary,
                        beast::buffers_to_string(buffer.data())};
}

} // namespace

WsClient::WsClient() : impl_(std::make_unique<Impl>()) {}

WsClient::~WsClient() = default;

bool WsClient::connect(Connection const& connection, std::string const& target, Headers const& headers)
{
    impl_->timeout = connection.timeout;
    // A time-out (nullopt) and a connect error both fail; the error text tells them apart.
    auto ec = impl_->run(connectSocket(impl_->socket, connection.port), connection.timeout);
    if (!ec || *ec) {
        error_ = ec ? ec->message() : "timed out";
        return false;
    }
    if (connection.tls) {
        // The TLS context is stored in Impl so it outlives the stream that uses it.
        impl_->tls = makeTlsContext(connection, error_);
        if (!impl_->tls)
            return false;
        impl_->secure.emplace(impl_->socket, *impl_->tls);
        // The handshake runs on next_layer, the TLS stream beneath the WebSocket.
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
    ec = impl_->run(impl_->withStream([&](auto& ws) {
        return upgrade(ws, authority(connection.port), target, headers, response);
    }),
                    connection.timeout);
    // Taken before the result is checked, so a refused upgrade still exposes the server's headers.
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
    auto sent = impl_->run(impl_->withStream([&](auto& ws) { return writeMessage(ws, true, text); }), impl_->timeout);
    // A time-out counts as a failed send.
    return sent.value_or(false);
}

bool WsClient::sendBinary(std::string const& bytes)
{
    auto sent = impl_->run(impl_->withStream([&](auto& ws) { return writeMessage(ws, false, bytes); }),
                           impl_->timeout);
    return sent.value_or(false);
}

bool WsClient::ping(std::string const& payload)
{
    auto sent = impl_->run(impl_->withStream([&](auto& ws) { return sendPing(ws, payload); }), impl_->timeout);
    return sent.value_or(false);
}

bool WsClient::close(int code, std::string const& reason)
{
    auto closed = impl_->run(impl_->withStream([&](auto& ws) { return sendClose(ws, code, reason); }),
                             impl_->timeout);
    return closed.value_or(false);
}

std::optional<WsMessage> WsClient::read(std::chrono::milliseconds timeout)
{
    // Returns nullopt on time-out; the socket is closed by then, so the connection is over.
    return impl_->run(impl_->withStream([](auto& ws) { return readMessage(ws); }), timeout);
}

std::vector<std::string> WsClient::pingsReceived() const
{
    // Returns a copy, so later frames don't change what the caller holds.
    return impl_->pings;
}

std::vector<std::string> WsClient::pongsReceived() const
{
    return impl_->pongs;
}

} // namespace client
