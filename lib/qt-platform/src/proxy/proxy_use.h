#pragma once
// How HTTP queries (the network access manager) and WebSockets use the
// platform's proxies alike: the application proxy they set, and how they meet
// a proxy's request for credentials.

class ProxyAuthenticator;
class QAuthenticator;
class QLoggingCategory;
class QNetworkProxy;

enum class ProxyChallengeAnswer {
    AlreadyAsking,     // the owner is being asked already; `authenticator` stays empty
    CachedCredentials, // the cached credentials were offered (and marked tried)
    AskOwner,          // nothing to offer: the caller asks its owner for credentials
};

// Makes the proxy `proxies` currently names Qt's application proxy.
void applyApplicationProxy(ProxyAuthenticator const& proxies);

// On the Qt thread, inside the challenge's signal. Logs the challenge in
// `category`, then answers it from `proxies` where it can.
ProxyChallengeAnswer answerProxyChallenge(ProxyAuthenticator& proxies, QNetworkProxy const& proxy,
                                          QAuthenticator* authenticator, QLoggingCategory const& category);
