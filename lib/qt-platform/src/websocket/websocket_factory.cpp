// The platform's factory of WebSockets.

#include "common/taskscheduler/itask_scheduler.h"
#include "qtcoreplatform/qt_core_platform_private.h"
#include "websocket/websocket.h"

// Makes each WebSocket on the application thread. The platform's shared proxy authenticator is
// created first if it does not exist yet, and each socket gets its own task queue.
IWebSocket::Ptr QtCorePlatform::createWebSocket() const
{
    d_->ensureProxyAuthenticator();
    return handOutQtObject<IWebSocket>(new WebSocket(d_->applicationThread.thread(), d_->proxyAuthenticator,
                                                     d_->scheduler->getTaskQueue("QtCorePlatform::WebSocket")));
}
