/*
 * Runs an HTTP proxy on loopback for tests. It can demand Basic proxy credentials, answers CONNECT
 * by tunnelling bytes both ways, and forwards absolute-form requests over a fresh upstream
 * connection for each request. A target must be a loopback address, "localhost" or one of the
 * options' aliases; anything else gets 403. Each request is recorded together with the status it
 * got. Impl owns the io thread and the state that the setters change under one mutex, while serve,
 * tunnel and forward run on the io thread.
 */
#include "backend/proxy.h"

#include <algorithm>
#include <array>
#include <mutex>

#include <openssl/evp.h>

#include "http_io.h"

namespace backend {

namespace {

struct Target {
    std::string host;
    std::uint16_t port = 0;
    std::string path; // origin form, for forwarding
};

// "host:port" of a CONNECT, or "http://host[:port]/path" of a forwarded request.
std::optional<Target> parseTarget(std::string_view target, bool connect)
{
    Target parsed;
    std::string_view authority = target;
    if (!connect) {
        constexpr std::string_view scheme = "http://";
        if (!target.starts_with(scheme))
            return std::nullopt;
        authority = target.substr(scheme.size());
        auto const slash = authority.find('/');
        parsed.path = slash == std::string_view::npos ? "/" : std::string(authority.substr(slash));
        authority = authority.substr(0, slash);
    }
    auto const colon = authority.rfind(':');
    // rfind plus the ']' check tells a port from an IPv6 colon: in "[::1]:443" nothing after the
    // last colon is ']', so 443 is the port, while in "[::1]" a ']' follows the last colon, so
    // there is no port.
    bool const hasPort = colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos;
    parsed.host = std::string(authority.substr(0, hasPort ? colon : authority.size()));
    // The brackets are stripped so make_address can parse the IPv6 literal later.
    if (parsed.host.size() > 1 && parsed.host.front() == '[' && parsed.host.back() == ']')
        parsed.host = parsed.host.substr(1, parsed.host.size() - 2);
    // CONNECT has no default port, so a CONNECT target without one stays 0 and is refused below;
    // forwarded requests default to 80.
    unsigned long port = connect ? 0 : 80;
    if (hasPort) {
        try {
            // stoul throws on a port that doesn't start with a number, and that fails the parse
            // instead of escaping.
            port = std::stoul(std::string(authority.substr(colon + 1)));
        } catch (std::exception const&) {
            return std::nullopt;
        }
    }
    // 0 and anything above 65535 are rejected before the value is narrowed to 16 bits.
    if (port == 0 || port > 65535)
        return std::nullopt;
    parsed.port = static_cast<std::uint16_t>(port);
    return parsed;
}

// The proxy only reaches this machine: tests never leave loopback.
std::optional<tcp::endpoint> loopbackEndpoint(Target const& target, std::vector<std::string> const& aliases)
{
    auto const isAlias = [&](std::string const& alias) { return equalsIgnoringCase(target.host, alias); };
    if (equalsIgnoringCase(target.host, "localhost") || std::any_of(aliases.begin(), aliases.end(), isAlias))
        return tcp::endpoint(asio::ip::address_v4::loopback(), target.port);
    boost::system::error_code ec;
    auto const address = asio::ip::make_address(target.host, ec);
    if (ec || !address.is_loopback())
        return std::nullopt;
    return tcp::endpoint(address, target.port);
}

// Copies one direction of a tunnel until it ends, then passes the end on.
asio::awaitable<void> pump(std::shared_ptr<std::array<tcp::socket, 2>> sockets, int from)
{
    // Both pumps share the one array through shared_ptr, which keeps both sockets alive until the
    // last pump ends.
    tcp::socket& source = (*sockets)[from];
    tcp::socket& sink = (*sockets)[1 - from];
    std::array<char, 16384> data;
    boost::system::error_code ec;
    while (!ec) {
        std::size_t n = 0;
        std::tie(ec, n) = co_await source.async_read_some(asio::buffer(data), nothrow);
        // Bytes can arrive together with an error such as eof, so they are written before the loop
        // tests ec.
        if (n > 0)
            std::tie(ec, n) = co_await asio::async_write(sink, asio::buffer(data, n), nothrow);
    }
    boost::system::error_code ignored;
    // A clean end is passed on as a half-close so the other direction can still finish; any other
    // error closes both sockets, which also ends the other pump.
    if (ec == asio::error::eof) {
        sink.shutdown(tcp::socket::shutdown_send, ignored);
    } else {
        source.close(ignored);
        sink.close(ignored);
    }
}

} // namespace

std::string basicAuthorization(std::string const& user, std::string const& password)
{
    std::string const plain = user + ":" + password;
    // Base64 of n bytes takes 4 * ceil(n / 3) characters, plus one for the terminator
    // EVP_EncodeBlock writes; e.g. "u:p" is 3 bytes and needs 4 + 1.
    std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
    int const length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<unsigned char const*>(plain.data()),
                                       static_cast<int>(plain.size()));
    // Cuts the string to the length EVP_EncodeBlock returns, dropping the terminator.
    encoded.resize(static_cast<std::size_t>(length));
    return "Basic " + encoded;
}

struct Proxy::Impl {
    explicit Impl(Options options) : options(std::move(options)) {}

    bool authorized(std::string_view header) const
    {
        std::lock_guard lock(mutex);
        // With no credentials set, every request passes, whatever its header says.
        if (!expected)
            return true;
        // The scheme's letter case is free, the credentials' is not.
        constexpr std::size_t schemeLength = 6; // "Basic "
        // Comparing lengths first keeps the substr calls in range; e.g. a header "basic X" matches
        // an expected "Basic X", but "Basic x" does not.
        return header.size() == expected->size() &&
               equalsIgnoringCase(header.substr(0, schemeLength), expected->substr(0, schemeLength)) &&
               header.substr(schemeLength) == std::string_view(*expected).substr(schemeLength);
    }

    int tunnelRefusal() const
    {
        std::lock_guard lock(mutex);
        return refusedTunnelStatus;
    }

    Reply challenge() const
    {
        Reply reply = Reply::text(407, "Proxy authentication required");
        reply.headers.set("Proxy-Authenticate", "Basic realm=\"" + options.realm + "\"");
        // With closeAfterChallenge the 407 ends the connection, so the client has to retry on a
        // new one.
        if (options.closeAfterChallenge) {
            reply.headers.set("Proxy-Connection", "close");
            reply.closeConnection = true;
        }
        return reply;
    }

    asio::awaitable<void> serve(tcp::socket client);
    asio::awaitable<void> tunnel(tcp::socket client, beast::flat_buffer& buffer, Request request,
                                 tcp::endpoint upstreamEndpoint);
    asio::awaitable<Next> forward(tcp::socket& client, http::request<http::string_body> message, Request request,
                                  std::string upstreamPath, tcp::endpoint upstreamEndpoint);

    Options const options;
    mutable std::mutex mutex;
    std::optional<std::string> expected; // the whole Proxy-Authorization value
    int refusedTunnelStatus = 0;         // answers CONNECT with this status when not 0
    Recording<ProxyExchange> exchanges;
    // Declared after the state it uses, so it is destroyed before that state: its destructor joins
    // the thread and drops the suspended coroutines first.
    IoThread io;
    // Set by start() from the acceptor; it stays 0 until then.
    std::uint16_t port = 0;
};

asio::awaitable<void> Proxy::Impl::serve(tcp::socket client)
{
    beast::flat_buffer buffer;
    Next next = Next::Serve;
    while (next == Next::Serve) {
        // A fresh parser is made for each request, but the buffer lives across requests, so bytes
        // read ahead for a pipelined request are kept for the next one.
        RequestParser parser;
        // Request bodies up to 64 MiB; a larger one fails the read and drops the connection.
        parser.body_limit(64 * 1024 * 1024);
        if (auto ec = co_await readRequest(client, buffer, parser)) {
            // end_of_stream means the client closed between requests, which ends the connection
            // gracefully; any other error drops it.
            next = ec == http::error::end_of_stream ? Next::Close : Next::Drop;
            break;
        }
        // The client side of the proxy is plain TCP, so tls is false.
        Request request = toRequest(parser.get(), false);
        bool const keepAlive = parser.get().keep_alive();
        bool const connect = parser.get().method() == http::verb::connect;
        // A missing header reads as empty, which fails whenever credentials are required.
        if (!authorized(request.headers.value("Proxy-Authorization"))) {
            exchanges.add({request, 407});
            // The 407 keeps the connection open when the client asked for keep-alive, unless
            // closeAfterChallenge set closeConnection.
            next = co_await writeReply(client, challenge(), false, keepAlive);
            continue;
        }
        auto target = parseTarget(request.target, connect);
        auto endpoint = target ? loopbackEndpoint(*target, options.loopbackAliases) : std::nullopt;
        if (!endpoint) {
            exchanges.add({request, 403});
            next = co_await writeReply(client, Reply::text(403, "only loopback targets"), false, keepAlive);
            continue;
        }
        // Refusal is checked after the loopback test, so a CONNECT to a non-loopback target gets
        // 403 even when tunnels are refused.
        if (int const refusal = tunnelRefusal(); connect && refusal != 0) {
            exchanges.add({request, refusal});
            next = co_await writeReply(client, Reply::text(refusal, "tunnel refused by the proxy's policy"), false,
                                       keepAlive);
            continue;
        }
        if (connect) {
            // The tunnel takes over the socket, and serve returns without endConnection because
            // the socket no longer belongs to it.
            co_await tunnel(std::move(client), buffer, std::move(request), *endpoint);
            co_return;
        }
        // target holds a value here, because endpoint was derived from it.
        next = co_await forward(client, parser.release(), std::move(request), std::move(target->path), *endpoint);
    }
    co_await endConnection(client, next);
}

asio::awaitable<void> Proxy::Impl::tunnel(tcp::socket client, beast::flat_buffer& buffer, Request request,
                                          tcp::endpoint upstreamEndpoint)
{
    tcp::socket upstream(client.get_executor());
    // A failed connect answers 502 and closes the client; only a successful one is recorded as
    // 200.
    if (auto [ec] = co_await upstream.async_connect(upstreamEndpoint, nothrow); ec) {
        exchanges.add({std::move(request), 502});
        co_await writeReply(client, Reply::text(502, "cannot reach the target"), false, false);
        co_await endConnection(client, Next::Close);
        co_return;
    }
    exchanges.add({std::move(request), 200});
    static constexpr std::string_view established = "HTTP/1.1 200 Connection established\r\n\r\n";
    // On a failed write the coroutine returns and the sockets are closed as they go out of scope.
    if (auto [ec, n] = co_await asio::async_write(client, asio::buffer(established), nothrow); ec)
        co_return;
    // Bytes the client sent right behind its CONNECT.
    if (buffer.size() > 0) {
        // These bytes are written before pumping starts, so the target receives them in order.
        if (auto [ec, n] = co_await asio::async_write(upstream, buffer.data(), nothrow); ec)
            co_return;
    }
    auto sockets = std::make_shared<std::array<tcp::socket, 2>>(
        std::array<tcp::socket, 2>{std::move(client), std::move(upstream)});
    auto executor = co_await asio::this_coro::executor;
    // tunnel returns once both pumps are spawned, and they carry on independently of it.
    spawn(executor, pump(sockets, 0));
    spawn(executor, pump(sockets, 1));
}

asio::awaitable<Next> Proxy::Impl::forward(tcp::socket& client, http::request<http::string_body> message,
                                           Request request, std::string upstreamPath, tcp::endpoint upstreamEndpoint)
{
    bool const keepAlive = message.keep_alive();
    bool const head = message.method() == http::verb::head;
    // The target gets the origin-form path, and the proxy-only fields are removed so they don't
    // reach it.
    message.target(upstreamPath);
    message.erase(http::field::proxy_authorization);
    message.erase("Proxy-Connection");
    // Each forwarded request has its own upstream connection and asks the target to close it;
    // keep-alive with the client is handled separately.
    message.keep_alive(false);
    // Recomputes the body's Content-Length or chunking after the edits above.
    message.prepare_payload();

    tcp::socket upstream(client.get_executor());
    http::response_parser<http::string_body> parser;
    // No size limit on the target's response body.
    parser.body_limit(boost::none);
    // A response to HEAD has no body to read, even when it states a length.
    parser.skip(head);
    beast::flat_buffer buffer;
    auto [ec] = co_await upstream.async_connect(upstreamEndpoint, nothrow);
    if (!ec)
        std::tie(ec, std::ignore) = co_await http::async_write(upstream, message, nothrow);
    if (!ec)
        std::tie(ec, std::ignore) = co_await http::async_read(upstream, buffer, parser, nothrow);
    if (ec) {
        exchanges.add({std::move(request), 502});
        // Any failed step answers 502 with keep-alive off, so the client connection ends
        // afterwards.
        co_return co_await writeReply(client, Reply::text(502, "the target failed: " + ec.message()), false, false);
    }

    auto response = parser.release();
    exchanges.add({std::move(request), static_cast<int>(response.result_int())});
    bool const delimited = response.chunked() || response.has_content_length();
    // The client's own keep-alive choice sets the Connection header, not the target's.
    response.keep_alive(keepAlive);
    // prepare_payload gives an undelimited body a Content-Length, so the client can find its end
    // on a kept-alive connection; HEAD responses are left as they are.
    if (!delimited && !head)
        response.prepare_payload(); // the target ended its body by closing
    if (auto [wec, n] = co_await http::async_write(client, response, nothrow); wec)
        co_return Next::Drop;
    co_return keepAlive ? Next::Serve : Next::Close;
}

Proxy::Proxy() : Proxy(Options{}) {}

Proxy::Proxy(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Proxy::~Proxy()
{
    stop();
}

bool Proxy::start()
{
    // A second start() while the proxy is running does nothing and reports success.
    if (impl_->io.running())
        return true;
    auto& context = impl_->io.prepare();
    auto acceptor = listenOnLoopback(context, "the proxy");
    if (!acceptor) {
        // After a failure the fresh context is torn down, leaving the proxy ready for another
        // start().
        stop();
        return false;
    }
    // The port the OS picked, read before the acceptor moves into the accept loop.
    impl_->port = acceptor->local_endpoint().port();
    // The lambda holds a raw Impl pointer, so stop() has to join the thread before impl_ goes
    // away.
    spawn(context.get_executor(), acceptEach(std::move(*acceptor), [impl = impl_.get()](tcp::socket socket) {
              return impl->serve(std::move(socket));
          }));
    impl_->io.run();
    return true;
}

void Proxy::stop()
{
    // Works whether or not the proxy started, since stopAndJoin checks for a context and a
    // joinable thread.
    impl_->io.stopAndJoin();
    impl_->io.destroy();
}

std::uint16_t Proxy::port() const
{
    return impl_->port;
}

std::string Proxy::url() const
{
    // Only meaningful after a successful start(); before that the port is 0.
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void Proxy::requireBasic(std::string user, std::string password)
{
    std::lock_guard lock(impl_->mutex);
    // Applies from the next request that is read; an open tunnel is not checked again.
    impl_->expected = basicAuthorization(user, password);
}

void Proxy::allowAll()
{
    std::lock_guard lock(impl_->mutex);
    impl_->expected.reset();
}

void Proxy::refuseTunnels(int status)
{
    std::lock_guard lock(impl_->mutex);
    // A status of 0 turns the refusal off again.
    impl_->refusedTunnelStatus = status;
}

Recording<ProxyExchange>& Proxy::exchanges()
{
    return impl_->exchanges;
}

} // namespace backend
