#pragma once
// How the platform meets a proxy's request for credentials, for HTTP queries
// (the network access manager) and for WebSockets alike.

class ProxyAuthenticator;
class QAuthenticator;
class QLoggingCategory;
class QNetworkProxy;

enum class ProxyChallengeAnswer {
    AlreadyAsking,     // the owner is being asked already; `authenticator` stays empty
    CachedCredentials, // the cached credentials were offered (and marked tried)
    AskOwner,          // nothing to offer: the caller asks its owner for credentials
};

// On the Qt thread, inside the challenge's signal. Logs the challenge in
// `category`, then answers it from `proxies` where it can.
ProxyChallengeAnswer answerProxyChallenge(ProxyAuthenticator& proxies, QNetworkProxy const& proxy,
                                          QAuthenticator* authenticator, QLoggingCategory const& category);
