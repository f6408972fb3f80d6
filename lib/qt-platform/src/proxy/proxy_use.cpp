/*
 * Turns the platform's proxy settings into Qt proxies and answers proxy challenges for
 * credentials. currentProxy and toQtProxy build a QNetworkProxy from the authenticator's current
 * setting or from one candidate host. proxiesFor refreshes the host information before it lists
 * the candidates for a URL, and applyApplicationProxy installs the current setting process-wide.
 * answerProxyChallenge logs the challenge, then chooses between waiting, offering cached
 * credentials, or leaving the request to the caller.
 */
#include "proxy/proxy_use.h"

#include <QAuthenticator>
#include <QDebug>
#include <QLoggingCategory>
#include <QNetworkProxy>

#include "qtplatform/proxy_authenticator.h"

QNetworkProxy currentProxy(ProxyAuthenticator const& proxies, QString const& user, QString const& password)
{
    return QNetworkProxy(ProxyAuthenticator::toQtNetworkProxy(proxies.type()),
                         QString::fromStdString(proxies.hostName()), proxies.port(), user, password);
}

QNetworkProxy toQtProxy(ProxyHost const& proxy, QString const& user, QString const& password)
{
    // A DIRECT candidate becomes NoProxy, which drops its host, port and any credentials that were
    // given.
    if (isDirect(proxy))
        return QNetworkProxy(QNetworkProxy::NoProxy);
    return QNetworkProxy(ProxyAuthenticator::toQtNetworkProxy(proxy.type), QString::fromStdWString(proxy.host),
                         proxy.port, user, password);
}

QList<QNetworkProxy> proxiesFor(ProxyAuthenticator& proxies, std::wstring const& url)
{
    QList<QNetworkProxy> list;
    proxies.updateHostInformation();
    // When this is false the result is an empty list, not a NoProxy entry. The candidates carry no
    // credentials, since toQtProxy gets its defaults.
    if (proxies.hasProxyInformationForUrl(url))
        for (auto const& proxy : proxies.proxies())
            list.append(toQtProxy(proxy));
    return list;
}

void applyApplicationProxy(ProxyAuthenticator const& proxies)
{
    QNetworkProxy::setApplicationProxy(currentProxy(proxies));
}

ProxyChallengeAnswer answerProxyChallenge(ProxyAuthenticator& proxies, QNetworkProxy const& proxy,
                                          QAuthenticator* authenticator, QLoggingCategory const& category)
{
    ProxyAuthenticator::logProxyInfo(&proxy, authenticator);
    qCInfo(category) << " proxy authentication required for " << proxy.hostName() << ":" << proxy.port();
    // A request to the owner is already open, so the authenticator is left untouched rather than
    // opening a second prompt.
    if (proxies.isRequestingCredentials()) {
        qCInfo(category) << "proxy credentials already requested";
        return ProxyChallengeAnswer::AlreadyAsking;
    }
    if (proxies.canUseCachedCredentials()) {
        qCInfo(category) << "trying to authenticate with cached credentials";
        authenticator->setUser(QString::fromStdWString(proxies.username()));
        authenticator->setPassword(QString::fromStdWString(proxies.password()));
        proxies.credentialsTried();
        return ProxyChallengeAnswer::CachedCredentials;
    }
    return ProxyChallengeAnswer::AskOwner;
}
