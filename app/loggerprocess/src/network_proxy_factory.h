#pragma once
// The logger process's proxy choice: no proxy for the local host ("127.0.0.1",
// or "localhost" in any letter case), otherwise the system's proxy for the
// URL, as every process of the program finds it (qtplatform/proxy_authenticator.h:
// the settings file or the proxy variables, an auto-configuration script).
// Installed as the application's proxy factory for the life of the process.

#include <memory>

#include <QNetworkProxyFactory>

class ProxyAuthenticator;

namespace loggerprocess {

class NetworkProxyFactory final : public QNetworkProxyFactory {
public:
    NetworkProxyFactory();
    ~NetworkProxyFactory() override;

    QList<QNetworkProxy> queryProxy(QNetworkProxyQuery const& query = QNetworkProxyQuery()) override;

private:
    std::unique_ptr<ProxyAuthenticator> systemProxies_;
};

} // namespace loggerprocess
