/*
 * Runs a loopback HTTP server for tests, with an HTTPS listener beside it when a certificate is
 * given. start builds the TLS context, opens the listeners on one io context and spawns an accept
 * loop for each listener. Each connection goes through serveHttp. It records every request in the
 * shared ServerCore, answers it from the core's routes, and hands an accepted WebSocket upgrade to
 * the session code. Route calls go straight to the core, which guards its tables with a mutex, so
 * tests may change routes while connections are served. stop tears everything down in a fixed
 * order.
 */
#include "backend/server.h"

#include <boost/asio/ssl/context.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "http_io.h"
#include "server_core.h"
#include "websocket_session.h"

namespace backend {

namespace {

std::string joinUrl(char const* scheme, std::uint16_t port, std::string_view path)
{
    std::string url = std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
    if (!path.starts_with('/'))
        url += '/';
    return url.append(path);
}

std::optional<asio::ssl::context> makeTlsContext(ServerCertificate const& certificate)
{
    // Once the options below switch off SSLv2, SSLv3, TLS 1.0 and TLS 1.1, only TLS 1.2 and later
    // stay enabled.
    asio::ssl::context context(asio::ssl::context::tls_server);
    boost::system::error_code ec;
    context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                            asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                            asio::ssl::context::no_tlsv1_1,
                        ec);
    // Each step runs only while ec is clear, so the first failure skips the remaining steps and is
    // the error that gets logged.
    if (!ec)
        context.use_certificate_chain(asio::buffer(certificate.certificatePem), ec);
    if (!ec)
        context.use_private_key(asio::buffer(certificate.privateKeyPem), asio::ssl::context::pem, ec);
    if (ec) {
        logger().error("cannot use the server certificate: {}", common::fmt_ec{ec});
        // A bad certificate or key makes start fail before any listener is opened.
        return std::nullopt;
    }
    return context;
}

// One connection: requests in turn until either side closes; an accepted
// upgrade hands the stream over to the WebSocket session.
template <class Stream>
asio::awaitable<void> serveHttp(ServerCore& core, Stream stream)
{
    // Fixed per stream type and passed into each recorded request.
    constexpr bool tls = isTls<Stream>;
    // One buffer lives for the whole connection, so bytes read past the end of one request stay
    // available for the next.
    beast::flat_buffer buffer;
    Next next = Next::Serve;
    while (next == Next::Serve) {
        // A fresh parser is made for each request, since a Beast parser handles one message. The
        // body limit is set before reading starts.
        RequestParser parser;
        parser.body_limit(core.bodyLimit);
        if (auto ec = co_await readRequest(stream, buffer, parser)) {
            // An oversized body gets a 413 without keep-alive, and then the connection is dropped.
            // A clean end of stream before a new request closes the connection; any other read
            // error drops it.
            if (ec == http::error::body_limit)
                co_await writeReply(stream, Reply::text(413, "body too large"), false, false);
            next = ec == http::error::end_of_stream ? Next::Close : Next::Drop;
            break;
        }
        Request request = toRequest(parser.get(), tls);
        bool const head = request.method == "HEAD";
        bool const keepAlive = parser.get().keep_alive();
        // Recorded before routing, so requests answered with 404, rejected upgrades and accepted
        // upgrades all appear in the log.
        core.requests.add(request);

        std::optional<WebSocketRoute> webSocket;
        // An upgrade to a path with no WebSocket route is answered by the HTTP routes like any
        // other request.
        if (beast::websocket::is_upgrade(parser.get()))
            webSocket = core.webSocketRoute(request.path);
        if (!webSocket) {
            next = co_await writeReply(stream, core.answer(request), head, keepAlive);
            continue;
        }
        // With no handshake callback the upgrade is accepted. A callback reply with any status
        // other than 101 goes out as plain HTTP, and the connection keeps serving requests.
        Reply answer = webSocket->handshake ? webSocket->handshake(request) : Reply{.status = 101};
        if (answer.status != 101) {
            next = co_await writeReply(stream, answer, head, keepAlive);
            continue;
        }
        co_await holdBack(answer);
        // The stream and the parsed upgrade move into the session, so this coroutine returns
        // without endConnection. The reply's headers go into the 101 response.
        co_await serveWebSocket(core, std::move(stream), parser.release(), std::move(request), std::move(*webSocket),
                                std::move(answer.headers));
        co_return;
    }
    // Reached once next is Close or Drop, whether a read error set it or writeReply returned it.
    co_await endConnection(stream, next);
}

asio::awaitable<void> serveTls(ServerCore& core, tcp::socket socket, asio::ssl::context& context)
{
    TlsStream stream(std::move(socket), context);
    // A failed handshake is only logged at debug level. The socket closes when the stream goes out
    // of scope.
    if (auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, nothrow); ec) {
        logger().debug("TLS handshake failed: {}", common::fmt_ec{ec});
        co_return;
    }
    co_await serveHttp(core, std::move(stream));
}

} // namespace

struct Server::Impl {
    // options is declared before core, so it is initialised first. core therefore reads the limit
    // from the member, not from the moved-from parameter.
    explicit Impl(Options options) : options(std::move(options)), core(this->options.bodyLimit) {}

    Options const options;
    ServerCore core;
    // Built in start and reset last in stop, after the connections that refer to it are destroyed.
    std::optional<asio::ssl::context> tlsContext;
    IoThread io;
    // Set only by start. stop does not reset them, so after a stop they keep the last ports, and
    // tlsPort stays 0 when no TLS listener was opened.
    std::uint16_t port = 0;
    std::uint16_t tlsPort = 0;
};

Server::Server() : Server(Options{}) {}

Server::Server(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server()
{
    stop();
}

bool Server::start()
{
    // Calling start again while running does nothing and reports success.
    if (impl_->io.running())
        return true;
    if (impl_->options.tls) {
        impl_->tlsContext = makeTlsContext(*impl_->options.tls);
        if (!impl_->tlsContext)
            return false;
    }
    // Both listeners share this context. A failed listen calls stop so that a half-opened server
    // is torn down.
    auto& context = impl_->io.prepare();
    auto plain = listenOnLoopback(context, "HTTP");
    if (!plain) {
        stop();
        return false;
    }
    impl_->port = plain->local_endpoint().port();
    // Capturing core by reference relies on stop, which the destructor also runs, destroying the
    // io context before Impl's members go away.
    spawn(context.get_executor(), acceptEach(std::move(*plain), [&core = impl_->core](tcp::socket socket) {
              return serveHttp(core, std::move(socket));
          }));
    if (impl_->tlsContext) {
        auto tls = listenOnLoopback(context, "HTTPS");
        if (!tls) {
            stop();
            return false;
        }
        impl_->tlsPort = tls->local_endpoint().port();
        spawn(context.get_executor(),
              acceptEach(std::move(*tls), [&core = impl_->core, &tlsContext = *impl_->tlsContext](tcp::socket socket) {
                  return serveTls(core, std::move(socket), tlsContext);
              }));
    }
    impl_->io.run();
    return true;
}

void Server::stop()
{
    impl_->io.stopAndJoin();
    // Nothing runs on the context any more: cut the peers' way into it, then
    // let it destroy the connections still open.
    impl_->core.detachAll();
    impl_->io.destroy();
    // Reset only after destroy, because TLS streams and the HTTPS accept loop refer to this
    // context.
    impl_->tlsContext.reset();
}

std::uint16_t Server::port() const
{
    return impl_->port;
}

std::uint16_t Server::tlsPort() const
{
    return impl_->tlsPort;
}

// Built from the stored port, so before start these URLs carry port 0.
std::string Server::url(std::string_view path) const
{
    return joinUrl("http", impl_->port, path);
}

std::string Server::tlsUrl(std::string_view path) const
{
    return joinUrl("https", impl_->tlsPort, path);
}

std::string Server::wsUrl(std::string_view path) const
{
    return joinUrl("ws", impl_->port, path);
}

std::string Server::wssUrl(std::string_view path) const
{
    return joinUrl("wss", impl_->tlsPort, path);
}

void Server::route(std::string method, std::string path, Handler handler)
{
    // An exact match (prefix false). A route with the same method and path replaces the existing
    // one, and an empty method matches any method.
    impl_->core.addRoute(std::move(method), std::move(path), false, std::move(handler));
}

void Server::route(std::string method, std::string path, Reply reply)
{
    // Each request gets its own copy of the fixed reply.
    route(std::move(method), std::move(path), [reply = std::move(reply)](Request const&) { return reply; });
}

void Server::routePrefix(std::string method, std::string prefix, Handler handler)
{
    // Matches any path that starts with prefix; among several matches, the longer prefix wins.
    impl_->core.addRoute(std::move(method), std::move(prefix), true, std::move(handler));
}

void Server::routePrefix(std::string method, std::string prefix, Reply reply)
{
    routePrefix(std::move(method), std::move(prefix), [reply = std::move(reply)](Request const&) { return reply; });
}

void Server::webSocket(std::string path, WebSocketRoute route)
{
    // One route per path: a second call for the same path replaces the first.
    impl_->core.addWebSocket(std::move(path), std::move(route));
}

void Server::clearRoutes()
{
    impl_->core.clearRoutes();
}

Recording<Request>& Server::requests()
{
    return impl_->core.requests;
}

Recording<std::shared_ptr<WebSocketPeer>>& Server::webSockets()
{
    return impl_->core.webSockets;
}

std::shared_ptr<WebSocketPeer> Server::waitForWebSocket(std::string_view path, std::chrono::milliseconds timeout)
{
    // Compares the upgrade request's path exactly. A timeout yields nullptr.
    auto found = impl_->core.webSockets.waitFor(
        [path](std::shared_ptr<WebSocketPeer> const& peer) { return peer->request().path == path; }, timeout);
    return found.value_or(nullptr);
}

std::function<bool(Request const&)> pathIs(std::string path)
{
    // The predicate owns its copy of path, so the caller's string may go away afterwards.
    return [path = std::move(path)](Request const& request) { return request.path == path; };
}

std::function<bool(Request const&)> methodAndPathAre(std::string method, std::string path)
{
    return [method = std::move(method), path = std::move(path)](Request const& request) {
        // Both comparisons are exact and case-sensitive.
        return request.method == method && request.path == path;
    };
}

} // namespace backend
