/*
 * Chooses the proxy list for each network request. candidates() gives no proxy for the loopback
 * host, otherwise the system's proxies for the URL in their order, with DIRECT entries as no
 * proxy. queryProxy() drops every candidate whose host and port are in unreachable_, but returns
 * the full list when that would leave nothing. passOverUnreachable() adds the current first answer
 * to that set. forgetUnreachable() empties it.
 */
#include "network_proxy_factory.h"

#include <QLoggingCategory>

#include "common/util/encoding.h"
#include "qtplatform/proxy_authenticator.h"

namespace loggerprocess {

namespace {

Q_LOGGING_CATEGORY(NetworkProxyFactoryLog, "NetworkProxyFactory", QtDebugMsg)

std::pair<QString, quint16> keyOf(QNetworkProxy const& proxy)
{
    // A no-proxy entry is keyed by an empty host, so every no-proxy entry maps to one key whatever
    // host it carries.
    return {proxy.type() == QNetworkProxy::NoProxy ? QString() : proxy.hostName(), proxy.port()};
}

} // namespace

NetworkProxyFactory::NetworkProxyFactory() : systemProxies_(std::make_unique<ProxyAuthenticator>(nullptr)) {}

NetworkProxyFactory::~NetworkProxyFactory() = default;

QList<QNetworkProxy> NetworkProxyFactory::candidates(QNetworkProxyQuery const& query)
{
    QString const host = query.peerHostName();
    if (host == "127.0.0.1" || host.toLower() == "localhost")
        return {QNetworkProxy(QNetworkProxy::NoProxy)};

    // The settings are read afresh for every query, as they may change.
    systemProxies_->updateHostInformation();
    if (!systemProxies_->hasProxyInformationForUrl(common::util::toWideString(query.url().toString().toStdString())))
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    QList<QNetworkProxy> list;
    for (auto const& proxy : systemProxies_->proxies()) {
        // Each entry keeps its position, so a DIRECT between two proxies stays a fallback in that
        // order.
        if (isDirect(proxy))
            list.append(QNetworkProxy(QNetworkProxy::NoProxy));
        else
            list.append(QNetworkProxy(ProxyAuthenticator::toQtNetworkProxy(proxy.type),
                                      QString::fromStdWString(proxy.host), proxy.port));
    }
    return list;
}

QList<QNetworkProxy> NetworkProxyFactory::queryProxy(QNetworkProxyQuery const& query)
{
    auto const all = candidates(query);
    QList<QNetworkProxy> usable;
    for (auto const& proxy : all)
        if (unreachable_.count(keyOf(proxy)) == 0)
            usable.append(proxy);
    // When every candidate is marked the full list comes back, though the marks themselves stay
    // until forgetUnreachable().
    return usable.isEmpty() ? all : usable;
}

bool NetworkProxyFactory::passOverUnreachable(QUrl const& url)
{
    // For example, candidates [down:8, no proxy]: the first call sees two entries with a proxy in
    // front and marks down:8. A second call sees only [no proxy] and returns false.
    auto const left = queryProxy(QNetworkProxyQuery(url));
    // Without a proxy the server itself failed.
    if (left.size() < 2 || left.front().type() == QNetworkProxy::NoProxy)
        return false;
    // The mark is by host and port, so it also applies to other URLs whose candidates list the
    // same proxy.
    unreachable_.insert(keyOf(left.front()));
    qCWarning(NetworkProxyFactoryLog) << "Proxy" << left.front().hostName() << left.front().port()
                                      << "cannot be reached, the uploads try the next candidate";
    return true;
}

void NetworkProxyFactory::forgetUnreachable()
{
    unreachable_.clear();
}

} // namespace loggerprocess
