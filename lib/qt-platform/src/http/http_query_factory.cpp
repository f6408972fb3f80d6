// The platform's factory of HTTP queries.

#include "http/http_query.h"
#include "platform/qt_core_platform_private.h"

IHttpQuery::Ptr QtCorePlatform::createQuery() const
{
    auto* manager = d_->ensureNetworkAccessManager();
    auto* query = new HttpQuery(d_->applicationThread.thread(), manager, d_->proxyAuthenticator, d_->httpQueue);
    return IHttpQuery::Ptr(query, [](IHttpQuery* released) {
        released->resetEventHandlers();
        static_cast<HttpQuery*>(released)->deleteLater();
    });
}
