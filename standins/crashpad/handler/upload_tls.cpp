/*
 * Carries out the TLS half of an upload. It wraps the connected TCP stream in a Beast SSL stream
 * built on the caller's context, sets the server name indication when the host is a name, and
 * turns on peer verification with host name checking. It then performs the handshake and runs the
 * shared exchange over the encrypted stream. Any failure is written to failure, and status is set
 * only when a response was read.
 */
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>

#include "upload_exchange.h"

namespace crashpad::handler::detail {

asio::awaitable<void> exchangeOverTls(beast::tcp_stream tcpStream, http::request<http::string_body>& request,
                                      UploadAddress const& address, asio::ssl::context& tls, unsigned& status,
                                      std::string& failure)
{
    beast::error_code ec;
    beast::ssl_stream<beast::tcp_stream> stream(std::move(tcpStream), tls);
    boost::system::error_code addressError;
    asio::ip::make_address(address.host, addressError);
    // A server name indication must not be an IP literal, so it is sent only when the host does
    // not parse as an address.
    if (addressError && !SSL_set_tlsext_host_name(stream.native_handle(), address.host.c_str())) {
        failure = "cannot set the server name";
        co_return;
    }
    stream.set_verify_mode(asio::ssl::verify_peer);
    // The certificate must match the host, and verify_peer makes the handshake fail when it does
    // not.
    stream.set_verify_callback(asio::ssl::host_name_verification(address.host));
    co_await stream.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        failure = "TLS handshake failed: " + ec.message();
        co_return;
    }
    if ((ec = co_await exchange(stream, request, status)))
        failure = "request failed: " + ec.message();
}

} // namespace crashpad::handler::detail
