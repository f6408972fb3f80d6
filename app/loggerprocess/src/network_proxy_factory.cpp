#include "network_proxy_factory.h"

#include "common/util/encoding.h"
#include "qtplatform/proxy_authenticator.h"

namespace loggerprocess {

NetworkProxyFactory::NetworkProxyFactory() : systemProxies_(std::make_unique<ProxyAuthenticator>(nullptr)) {}

NetworkProxyFactory::~NetworkProxyFactory() = default;

QList<QNetworkProxy> NetworkProxyFactory::queryProxy(QNetworkProxyQuery const& query)
{
    QString const host = query.peerHostName();
    if (host == "127.0.0.1" || host.toLower() == "localhost")
        return {QNetworkProxy(QNetworkProxy::NoProxy)};

    // The settings are read afresh for every query, as they may change.
    systemProxies_->updateHostInformation();
    if (!systemProxies_->hasProxyInformationForUrl(common::util::toWideString(query.url().toString().toStdString())))
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    return {QNetworkProxy(ProxyAuthenticator::toQtNetworkProxy(systemProxies_->type()),
                          QString::fromStdString(systemProxies_->hostName()), systemProxies_->port())};
}

} // namespace loggerprocess
