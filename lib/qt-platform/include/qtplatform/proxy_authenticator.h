#pragma once
// The process's proxy authenticator (see iproxy_authenticator.h).
//
// Where the proxies come from, in order of precedence: an auto-configuration
// URL override, a proxy override, the system settings (osapi/proxy_settings.h):
// an enabled auto-configuration script, else the enabled HTTP, HTTPS and SOCKS
// proxies in that order. Scripts are fetched and run afresh for every URL
// (proxy_auto_config.h); nothing is cached. When the list holds an HTTP proxy,
// a password the user saved in the keychain for the first one (an internet
// password of protocol HTTPS proxy for that server) becomes the credentials
// in memory.
//
// Credentials set by the user are stored through the ICredentialStorage under
// the label "com.Brivant.Corvale.ProxyCredentials" and read back by
// loadStoredCredentials().
//
// Everything is logged to the Qt logging category "ProxyAuthenticator";
// passwords never are.

#include <chrono>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <QtNetwork/QNetworkProxy>

#include "qtplatform/iproxy_authenticator.h"

class ICredentialStorage;
class QAuthenticator;

class ProxyAuthenticator final : public IProxyAuthenticator {
public:
    enum class CredentialState : std::int32_t {
        None = 0,
        Requesting = 1,
        Set = 2,
        Tried = 3,
        Accepted = 4,
    };

    // `credentialStorage` may be null (the credentials then live in memory
    // only) and must otherwise outlive the authenticator.
    explicit ProxyAuthenticator(ICredentialStorage* credentialStorage);

    bool hasProxyInformationForUrl(std::wstring const& url) override;
    void setCredentials(std::wstring const& user, std::wstring const& password) override;
    void requestingCredentials() override;
    bool isRequestingCredentials() const override;
    void credentialsTried() override;
    void credentialsAccepted() override;
    bool canUseCachedCredentials() const override;
    bool updateHostInformation() override;
    void setProxyOverride(ProxyHost proxy) override;
    void setPacUrlOverride(std::wstring url) override;
    bool nextProxy() override;
    std::string hostName() const override;
    std::string hostNameWithPort() const override;
    std::uint16_t port() const override;
    ProxyType type() const override;
    std::wstring username() const override;
    std::wstring password() const override;

    // The whole list in order (the getters describe its current entry).
    std::vector<ProxyHost> proxies() const;

    // Takes the stored credentials (state Set). Without a storage this loads
    // two empty texts; a failed load changes nothing.
    void loadStoredCredentials();

    // How long fetching and running an auto-configuration script may take
    // (30 s unless set); a script that takes longer fails.
    void setPacTimeLimit(std::chrono::milliseconds limit);

    // The network library's proxy type; any value outside ProxyType logs a
    // critical line and gives NoProxy.
    static QNetworkProxy::ProxyType toQtNetworkProxy(ProxyType type);
    // "DefaultProxy", "Socks5Proxy", "NoProxy", "HttpProxy", "HttpCachingProxy",
    // "FtpCachingProxy", else "Unknown proxy type".
    static std::string proxyTypeToString(QNetworkProxy::ProxyType type);
    // The line each proxy-authentication handler logs before it answers:
    // the proxy's type and, when given, the challenge's method and realm.
    // Nothing for a null proxy.
    static void logProxyInfo(QNetworkProxy const* proxy, QAuthenticator const* authenticator);

private:
    // Under the exclusive lock.
    bool useProxyOverrideIfApplicable();
    void useSavedSystemPassword(ProxyHost const& proxy);
    ProxyHost const* current() const;
    void changeState(CredentialState state, const char* line);

    mutable std::shared_mutex lock_;
    ICredentialStorage* credentialStorage_;
    std::wstring pacUrl_;
    std::int32_t currentProxyIndex_ = 0;
    std::vector<ProxyHost> proxies_;
    std::optional<ProxyHost> proxyOverride_;
    std::optional<std::wstring> pacUrlOverride_;
    std::wstring username_;
    std::wstring password_;
    CredentialState credentialState_ = CredentialState::None;
    std::chrono::milliseconds pacTimeLimit_;
};
