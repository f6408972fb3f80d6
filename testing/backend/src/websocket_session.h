#pragma once
// The WebSocket side of a connection, after its upgrade request was accepted.

#include "http_io.h"
#include "server_core.h"

namespace backend {

// Completes the handshake (with `acceptHeaders` in the response), then serves
// the connection until it ends.
template <class Stream>
asio::awaitable<void> serveWebSocket(ServerCore& core, Stream stream, http::request<http::string_body> upgrade,
                                     Request recorded, WebSocketRoute route, Headers acceptHeaders);

extern template asio::awaitable<void> serveWebSocket(ServerCore&, PlainStream, http::request<http::string_body>,
                                                     Request, WebSocketRoute, Headers);
extern template asio::awaitable<void> serveWebSocket(ServerCore&, TlsStream, http::request<http::string_body>, Request,
                                                     WebSocketRoute, Headers);

} // namespace backend
