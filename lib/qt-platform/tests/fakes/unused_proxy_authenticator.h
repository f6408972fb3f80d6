/*
 * Answers every query with false, zero, None or an empty value and drops every setter and
 * notification. nextProxy returning false means an owner never finds another candidate to fall
 * back to, so a test can hand over an authenticator that never steers a connection through a
 * proxy.
 */
#pragma once
// A proxy authenticator for owners that only keep one: it knows no proxy and
// takes no credentials.

#include "qtplatform/iproxy_authenticator.h"

namespace qtplatformtest {

class UnusedProxyAuthenticator final : public IProxyAuthenticator {
public:
    bool hasProxyInformationForUrl(std::wstring const&) override { return false; }
    void setCredentials(std::wstring const&, std::wstring const&) override {}
    void requestingCredentials() override {}
    bool isRequestingCredentials() const override { return false; }
    void credentialsTried() override {}
    void credentialsAccepted() override {}
    bool canUseCachedCredentials() const override { return false; }
    bool updateHostInformation() override { return false; }
    void setProxyOverride(ProxyHost) override {}
    void setPacUrlOverride(std::wstring) override {}
    bool nextProxy() override { return false; }
    std::string hostName() const override { return {}; }
    std::string hostNameWithPort() const override { return {}; }
    std::uint16_t port() const override { return 0; }
    ProxyType type() const override { return ProxyType::None; }
    std::wstring username() const override { return {}; }
    std::wstring password() const override { return {}; }
};

} // namespace qtplatformtest
