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

void applyApplicationProxy(ProxyAuthenticator const& proxies)
{
    QNetworkProxy::setApplicationProxy(currentProxy(proxies));
}

ProxyChallengeAnswer answerProxyChallenge(ProxyAuthenticator& proxies, QNetworkProxy const& proxy,
                                          QAuthenticator* authenticator, QLoggingCategory const& category)
{
    ProxyAuthenticator::logProxyInfo(&proxy, authenticator);
    qCInfo(category) << " proxy authentication required for " << proxy.hostName() << ":" << proxy.port();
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
