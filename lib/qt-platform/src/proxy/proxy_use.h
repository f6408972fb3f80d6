#pragma once
// How HTTP queries (the network access manager), WebSockets and MQTT clients
// use the platform's proxies alike: the proxy they set (the application
// proxy, or an MQTT client's socket's own), and how they meet a proxy's
// request for credentials.

#include <string>

#include <QList>
#include <QNetworkProxy>
#include <QString>

class ProxyAuthenticator;
class QAuthenticator;
struct ProxyHost;
class QLoggingCategory;

enum class ProxyChallengeAnswer {
    AlreadyAsking,     // the owner is being asked already; `authenticator` stays empty
    CachedCredentials, // the cached credentials were offered (and marked tried)
    AskOwner,          // nothing to offer: the caller asks its owner for credentials
};

// The proxy `proxies` currently names, for the network library, with the
// credentials given.
QNetworkProxy currentProxy(ProxyAuthenticator const& proxies, QString const& user = {},
                           QString const& password = {});
// One candidate for the network library (DIRECT: NoProxy).
QNetworkProxy toQtProxy(ProxyHost const& proxy, QString const& user = {}, QString const& password = {});
// The candidates for `url` in order, the settings read afresh: the manual or
// override proxies, then what the auto-configuration script answers.
QList<QNetworkProxy> proxiesFor(ProxyAuthenticator& proxies, std::wstring const& url);
// Makes the proxy `proxies` currently names Qt's application proxy.
void applyApplicationProxy(ProxyAuthenticator const& proxies);

// On the Qt thread, inside the challenge's signal. Logs the challenge in
// `category`, then answers it from `proxies` where it can.
ProxyChallengeAnswer answerProxyChallenge(ProxyAuthenticator& proxies, QNetworkProxy const& proxy,
                                          QAuthenticator* authenticator, QLoggingCategory const& category);
