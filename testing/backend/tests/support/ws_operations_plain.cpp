/*
 * Instantiates the WebSocket operations for the plain stream, once per program.
 */
#include "ws_operations.h"

namespace client::io {

template struct WsOperations<PlainWs>;

} // namespace client::io
