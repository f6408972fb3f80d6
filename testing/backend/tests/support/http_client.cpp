// The backend tests' HTTP client (client.h): plain, TLS, and through a proxy.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "client_io.h"

namespace client {

namespace beast = boost::beast;
namespace http = beast::http;
using namespace io;

namespace {

// Copies the parsed status, headers, body and chunked flag, but only once the header is complete;
// a response that failed earlier keeps its default-constructed fields and carries just the error.
template <class Parser>
void fill(Response& response, Parser const& parser)
{
    if (!parser.is_header_done())
        return;
    response.status = static_cast<int>(parser.get().result_int());
    response.headers = toHeaders(parser.get().base());
    response.body = parser.get().body();
    response.chunked = parser.get().chunked();
}

// Sends one request and reads its answer on an already open stream. `buffer` is shared across
// calls, so bytes read past one response feed the next. Failures go into response.error instead of
// being thrown.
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
    // Set after Host, so a spec header of the same name replaces it.
    for (auto const& [name, value] : spec.headers.fields())
        request.set(name, value);
    request.body() = spec.body;
    // prepare_payload sets the length framing; POST and PUT get it even with an empty body, so
    // they send Content-Length: 0.
    if (!spec.body.empty() || spec.method == "POST" || spec.method == "PUT")
        request.prepare_payload();

    http::request_serializer<http::string_body> serializer(request);
    boost::system::error_code ec;
    // With Expect: 100-continue only the header goes out first. The body follows after a 100
    // interim answer; any other status ends the exchange with bad_status.
    if (request[http::field::expect] == "100-continue") {
        std::tie(ec, std::ignore) = co_await http::async_write_header(stream, serializer, nothrow);
        http::response_parser<http::empty_body> interim;
        if (!ec)
            std::tie(ec, std::ignore) = co_await http::async_read(stream, buffer, interim, nothrow);
        if (!ec && interim.get().result() != http::status::continue_)
            ec = http::error::bad_status;
    }
    // The serializer resumes where async_write_header stopped, so this sends just the body after a
    // 100, or the whole message otherwise.
    if (!ec)
        std::tie(ec, std::ignore) = co_await http::async_write(stream, serializer, nothrow);
    if (ec) {
        response.error = ec.message();
        co_return response;
    }
    http::response_parser<http::string_body> parser;
    // No body limit, so large test bodies are read whole; a HEAD answer is parsed without a body
    // despite its Content-Length.
    parser.body_limit(boost::none);
    parser.skip(spec.method == "HEAD");
    std::tie(ec, std::ignore) = co_await http::async_read(stream, buffer, parser, nothrow);
    // Runs even on a read error, so a response cut off mid-body still reports what arrived along
    // with the error.
    fill(response, parser);
    if (ec)
        response.error = ec.message();
    co_return response;
}

// Runs the requests in order on one connection. It stops at the first failure, whose response is
// the last one pushed, and returns true only when every request succeeded.
template <class Stream>
asio::awaitable<bool> exchangeEach(Stream& stream, beast::flat_buffer& buffer, Connection connection,
                                   std::vector<RequestSpec> requests, std::vector<Response>& responses)
{
    for (auto const& spec : requests) {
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
    http::request<http::empty_body> request(http::verb::connect, authority(connection.port), 11);
    request.set(http::field::host, authority(connection.port));
    if (!connection.proxyAuthorization.empty())
        request.set(http::field::proxy_authorization, connection.proxyAuthorization);
    Response response;
    http::response_parser<http::string_body> parser;
    auto [ec, n] = co_await http::async_write(socket, request, nothrow);
    if (!ec)
        std::tie(ec, n) = co_await http::async_read_header(socket, buffer, parser, nothrow);
    // After a 200 the proxy relays raw bytes, so only the header is read and no body is awaited.
    if (!ec && parser.get().result() == http::status::ok)
        co_return std::nullopt; // what follows is the target's
    if (!ec)
        std::tie(ec, n) = co_await http::async_read(socket, buffer, parser, nothrow);
    fill(response, parser);
    response.error = ec ? ec.message() : "the proxy refused the tunnel";
    co_return response;
}

// Connects on loopback to the proxy when one is set, else to the target. Plain requests run at
// once. For TLS, a proxy first gets a CONNECT, and the handshake then runs with the target through
// the tunnel. Each setup failure adds one response holding the error.
asio::awaitable<bool> fetchOn(tcp::socket& socket, Connection connection, std::vector<RequestSpec> requests,
                              std::vector<Response>& responses)
{
    auto fail = [&](std::string error) {
        responses.push_back(Response{.error = std::move(error)});
        return false;
    };
    tcp::endpoint const endpoint(asio::ip::address_v4::loopback(), connection.proxyPort.value_or(connection.port));
    if (auto [ec] = co_await socket.async_connect(endpoint, nothrow); ec)
        co_return fail(ec.message());
    beast::flat_buffer buffer;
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
    ssl::stream<tcp::socket&> stream(socket, *context);
    if (auto ec = co_await tlsHandshake(stream, connection.verifyHost))
        co_return fail("TLS handshake: " + ec.message());
    co_return co_await exchangeEach(stream, buffer, connection, requests, responses);
}

} // namespace

// fetchAll always leaves at least one response here, so back() is this request's answer or the
// connection's failure.
Response fetch(Connection const& connection, RequestSpec const& request)
{
    return fetchAll(connection, {request}).back();
}

std::vector<Response> fetchAll(Connection const& connection, std::vector<RequestSpec> const& requests)
{
    asio::io_context context;
    tcp::socket socket(context);
    std::vector<Response> responses;
    auto finished = runFor(context, fetchOn(socket, connection, requests, responses), connection.timeout,
                           [&] { closeSocket(socket); });
    // After abandon the task usually ends by pushing an error response, which is relabelled here.
    // When the last response succeeded, or there is none, a new one is added for the request that
    // ran out of time.
    if (!finished) {
        if (responses.empty() || responses.back().error.empty())
            responses.emplace_back();
        responses.back().error = "timed out";
        responses.back().timedOut = true;
    }
    return responses;
}

} // namespace client
