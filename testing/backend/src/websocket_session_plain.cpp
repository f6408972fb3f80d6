/*
 * Instantiates serveWebSocket for plain streams here, matching its extern declaration.
 */
#include "websocket_session_impl.h"

namespace backend {

template asio::awaitable<void> serveWebSocket(ServerCore&, PlainStream, http::request<http::string_body>, Request,
                                              WebSocketRoute, Headers);

} // namespace backend
