#pragma once
// The logger process's proxy choice: no proxy for the local host ("127.0.0.1",
// or "localhost" in any letter case), otherwise the system's proxies for the
// URL in order, as every process of the program finds them
// (qtplatform/proxy_authenticator.h: the settings file or the proxy
// variables, an auto-configuration script, whose DIRECT means no proxy).
// Installed as the application's proxy factory for the life of the process,
// and as the uploads' own.
//
// The network library takes the first proxy of the answer only. So that an
// answer like "PROXY down:8; DIRECT" still gets through, the uploads report a
// proxy that could not be reached: it is passed over from then on while
// another candidate remains, until forgetUnreachable() (or until every
// candidate of a URL was passed over, when all are tried afresh).

#include <memory>
#include <set>
#include <utility>

#include <QNetworkProxyFactory>

class ProxyAuthenticator;

namespace loggerprocess {

class NetworkProxyFactory final : public QNetworkProxyFactory {
public:
    NetworkProxyFactory();
    ~NetworkProxyFactory() override;

    QList<QNetworkProxy> queryProxy(QNetworkProxyQuery const& query = QNetworkProxyQuery()) override;

    // A request to `url` could not reach the first proxy queryProxy() gives
    // for it now: that one is passed over. False, and nothing changes, when
    // it was the last candidate left or no proxy (the server failed).
    bool passOverUnreachable(QUrl const& url);
    // Every candidate counts again.
    void forgetUnreachable();

private:
    QList<QNetworkProxy> candidates(QNetworkProxyQuery const& query);

    std::unique_ptr<ProxyAuthenticator> systemProxies_;
    std::set<std::pair<QString, quint16>> unreachable_;
};

} // namespace loggerprocess
