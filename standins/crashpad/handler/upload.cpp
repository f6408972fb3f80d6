/*
 * Uploads one report as a multipart POST. uploadReport parses the URL into an UploadAddress,
 * builds a TLS context for https, and runs one coroutine on a private io_context. That coroutine
 * resolves the host, connects, builds the request and hands it to the plain exchange or to
 * exchangeOverTls. The coroutine reports back only through the status and failure variables that
 * uploadReport owns. run_for bounds the whole exchange by upload.timeout, and success needs all
 * three of a finished coroutine, an empty failure and a 2xx status.
 */
#include "upload.h"

#include <cctype>
#include <charconv>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "file_io.h"
#include "upload_exchange.h"

namespace crashpad::handler {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    // The prefix must be given in lower case: only the text side is lowered before comparing.
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

bool validFieldName(std::string_view name)
{
    // A quote, CR or LF in the name would end the quoted Content-Disposition value or the header
    // line early.
    return !name.empty() && name.find_first_of("\"\r\n") == std::string_view::npos;
}

std::string newBoundary(std::string_view content)
{
    // A new random boundary is tried until one does not occur in the report content; only the
    // content is checked, not the field values.
    while (true) {
        std::string boundary = "helmora-" + io::randomId();
        if (content.find(boundary) == std::string_view::npos)
            return boundary;
    }
}

http::request<http::string_body> makeRequest(Upload const& upload, UploadAddress const& address)
{
    const std::string boundary = newBoundary(upload.content);
    // The 11 selects HTTP/1.1.
    http::request<http::string_body> request{http::verb::post, address.target, 11};
    // The port is left out of the Host header when it is the scheme's default. IPv6 hosts get
    // their brackets back: host "::1" with port "8080" gives "[::1]:8080".
    const bool defaultPort = address.port == (address.tls ? "443" : "80");
    const std::string host = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    request.set(http::field::host, defaultPort ? host : host + ":" + address.port);
    request.set(http::field::user_agent, "helmora-crash-handler/1");
    request.set(http::field::content_type, "multipart/form-data; boundary=" + boundary);
    // With "Connection: close" the server may end the connection after its answer.
    request.set(http::field::connection, "close");
    request.body() = multipartBody(upload, boundary);
    // prepare_payload sets Content-Length from the finished body.
    request.prepare_payload();
    return request;
}

asio::awaitable<void> post(Upload const& upload, UploadAddress const& address, ssl::context* tls, unsigned& status,
                           std::string& failure)
{
    auto executor = co_await asio::this_coro::executor;
    beast::error_code ec;
    tcp::resolver resolver(executor);
    // redirect_error stores failures in ec instead of throwing, so each step can report its own
    // message.
    const auto endpoints =
        co_await resolver.async_resolve(address.host, address.port, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        failure = "cannot resolve " + address.host + ": " + ec.message();
        co_return;
    }
    beast::tcp_stream tcpStream(executor);
    co_await tcpStream.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        failure = "cannot connect: " + ec.message();
        co_return;
    }
    auto request = makeRequest(upload, address);
    // A null context means a plain http address.
    if (tls == nullptr) {
        if ((ec = co_await detail::exchange(tcpStream, request, status)))
            failure = "request failed: " + ec.message();
        co_return;
    }

    // The TCP stream moves into the TLS layer, which owns it from here on.
    co_await detail::exchangeOverTls(std::move(tcpStream), request, address, *tls, status, failure);
}

} // namespace

std::optional<UploadAddress> parseUploadAddress(std::string_view url)
{
    UploadAddress address;
    if (startsWithIgnoringCase(url, "https://")) {
        address.tls = true;
        url.remove_prefix(8);
    } else if (startsWithIgnoringCase(url, "http://")) {
        url.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    // The fragment is dropped before the authority and path are split.
    url = url.substr(0, url.find('#'));
    const auto authorityEnd = url.find_first_of("/?");
    std::string_view authority = url.substr(0, authorityEnd);
    const std::string_view rest = authorityEnd == std::string_view::npos ? "" : url.substr(authorityEnd);
    // Addresses with user information before an '@' are rejected.
    if (authority.find('@') != std::string_view::npos)
        return std::nullopt;

    std::string_view port;
    // The bracketed IPv6 form "[::1]:8080" gives host "::1" and port "8080". After the ']' there
    // may be nothing or a ':' and a port.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        address.host = std::string(authority.substr(1, close - 1));
        const auto after = authority.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            return std::nullopt;
        port = after.empty() ? "" : after.substr(1);
    } else {
        // Without brackets the first colon splits host from port; "h:" leaves an empty port, which
        // falls back to the default.
        const auto colon = authority.find(':');
        address.host = std::string(authority.substr(0, colon));
        port = colon == std::string_view::npos ? "" : authority.substr(colon + 1);
    }
    if (address.host.empty())
        return std::nullopt;
    if (port.empty()) {
        address.port = address.tls ? "443" : "80";
    } else {
        unsigned number = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
        // The port must be all digits in 1..65535 and is stored in normalised form, so "0080"
        // becomes "80".
        if (error != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535)
            return std::nullopt;
        address.port = std::to_string(number);
    }
    // The target always starts with '/': an empty rest gives "/", and "?x=1" gives "/?x=1".
    address.target = rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);
    return address;
}

std::string multipartBody(Upload const& upload, std::string_view boundary)
{
    std::string body;
    const std::string delimiter = "--" + std::string(boundary) + "\r\n";
    // Fields come out in the map's ascending key order; invalid names are dropped without a
    // message.
    for (auto const& [name, value] : upload.fields) {
        if (!validFieldName(name))
            continue;
        body += delimiter;
        body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
        body += value;
        body += "\r\n";
    }
    body += delimiter;
    body += "Content-Disposition: form-data; name=\"report\"; filename=\"" + upload.fileName + "\"\r\n";
    body += "Content-Type: application/octet-stream\r\n\r\n";
    body += upload.content;
    // The closing delimiter is the boundary with a trailing "--".
    body += "\r\n--" + std::string(boundary) + "--\r\n";
    return body;
}

bool uploadReport(Upload const& upload, std::string& failure)
{
    const auto address = parseUploadAddress(upload.url);
    if (!address) {
        failure = "not an http or https address: " + upload.url;
        return false;
    }
    std::optional<ssl::context> tls;
    if (address->tls) {
        // The client context refuses SSLv2, SSLv3, TLS 1.0 and TLS 1.1.
        tls.emplace(ssl::context::tls_client);
        tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                         ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        boost::system::error_code ec;
        tls->set_default_verify_paths(ec); // none on the system: only the extra file is trusted
        // Clearing the error keeps a failure to load the system's certificates from failing the
        // upload; only the extra file's error is checked below.
        ec.clear();
        if (!upload.extraCaFile.empty())
            tls->load_verify_file(upload.extraCaFile.string(), ec);
        if (ec) {
            failure = "cannot load the CA file " + upload.extraCaFile.string() + ": " + ec.message();
            return false;
        }
    }

    asio::io_context context;
    unsigned status = 0;
    bool finished = false;
    // The completion handler marks the coroutine finished. An exception becomes a generic failure
    // only when the coroutine has not already set a more specific one.
    asio::co_spawn(context, post(upload, *address, tls ? &*tls : nullptr, status, failure),
                   [&](std::exception_ptr error) {
                       finished = true;
                       if (error && failure.empty())
                           failure = "upload failed";
                   });
    // run_for returns once the work is done or the timeout passes. If time runs out first,
    // finished stays false.
    context.run_for(upload.timeout);
    if (!finished) {
        failure = "upload timed out";
        return false;
    }
    if (!failure.empty())
        return false;
    // Redirects are not followed, so a 3xx answer counts as a failure like any other non-2xx
    // status.
    if (status < 200 || status > 299) {
        failure = "server answered " + std::to_string(status);
        return false;
    }
    return true;
}

} // namespace crashpad::handler
