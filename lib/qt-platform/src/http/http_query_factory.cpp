// The platform's factory of HTTP queries.

#include "http/http_query.h"
#include "qtcoreplatform/qt_core_platform_private.h"

// Each call builds a new HttpQuery bound to the application thread, sharing the platform's
// manager, proxy authenticator and HTTP queue.
IHttpQuery::Ptr QtCorePlatform::createQuery() const
{
    auto* manager = d_->ensureNetworkAccessManager();
    return handOutQtObject<IHttpQuery>(
        new HttpQuery(d_->applicationThread.thread(), manager, d_->proxyAuthenticator, d_->httpQueue));
}
