/*
 * Instantiates the WebSocket operations for the TLS stream, once per program.
 */
#include "ws_operations.h"

namespace client::io {

template struct WsOperations<SecureWs>;

} // namespace client::io
