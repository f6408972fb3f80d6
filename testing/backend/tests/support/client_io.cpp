/*
 * Implements the helpers the HTTP and WebSocket clients share: a loopback authority string, a copy
 * of Beast header fields into Headers, a peer-verifying TLS client context, and a socket close
 * that discards its error.
 */
#include "client_io.h"

namespace client::io {

namespace http = boost::beast::http;

std::string authority(std::uint16_t port)
{
    return "127.0.0.1:" + std::to_string(port);
}

Headers toHeaders(http::fields const& fields)
{
    Headers headers;
    for (auto const& field : fields)
        headers.add(std::string(field.name_string()), std::string(field.value()));
    return headers;
}

std::unique_ptr<ssl::context> makeTlsContext(Connection const& connection, std::string& error)
{
    auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
    context->set_verify_mode(ssl::verify_peer);
    boost::system::error_code ec;
    // With no CA file nothing is loaded and ec stays clear, so the context trusts nothing and
    // every peer certificate fails verification.
    if (!connection.caFile.empty())
        context->load_verify_file(connection.caFile.string(), ec);
    if (ec) {
        error = "cannot load the CA file: " + ec.message();
        return nullptr;
    }
    return context;
}

void closeSocket(tcp::socket& socket)
{
    boost::system::error_code ignored;
    socket.close(ignored);
}

} // namespace client::io
