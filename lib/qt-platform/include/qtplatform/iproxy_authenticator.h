#pragma once
// Which proxy the network platform uses, and the credentials it answers a
// proxy's challenge with.
//
// One authenticator per process, shared by the network platform's queries,
// WebSockets and MQTT clients and by whoever hands in the user's credentials.
// It keeps an ordered list of proxy candidates with a current entry: the
// getters describe the current entry, nextProxy() steps to the next one after
// a failure. All operations may be called from any thread.
//
// Credential state, as the challenge handlers drive it: a challenge finds
// either usable credentials (canUseCachedCredentials(): offer them once, then
// credentialsTried()), or none (requestingCredentials() and ask the user, who
// answers through setCredentials()). A second challenge while the state is
// Tried means the proxy refused them. A connection that gets through after
// credentials were requested or tried calls credentialsAccepted().

#include <cstdint>
#include <string>

enum class ProxyType : std::int32_t {
    None = 0,
    Socks = 1,
    Http = 2,
};

// One proxy candidate. The candidate without a host, port 0 and type None
// is DIRECT: no proxy (an auto-configuration script's "DIRECT").
struct ProxyHost {
    std::wstring host;
    std::uint16_t port = 0;
    ProxyType type = ProxyType::None;

    friend bool operator==(ProxyHost const&, ProxyHost const&) = default;
};

inline bool isDirect(ProxyHost const& proxy)
{
    return proxy == ProxyHost{};
}

class IProxyAuthenticator {
public:
    virtual ~IProxyAuthenticator() = default;

    // Runs the auto-configuration script in force, if any, for `url` and
    // appends its answer's entries to the list in order, DIRECT included (a
    // script that fails leaves the list as it was). True when the list is
    // then non-empty. Blocks while the script is fetched and run (at most its
    // time limit).
    virtual bool hasProxyInformationForUrl(std::wstring const& url) = 0;

    // Keeps the credentials in memory and in the keychain; state Set.
    virtual void setCredentials(std::wstring const& user, std::wstring const& password) = 0;
    // State Requesting: the user has been asked.
    virtual void requestingCredentials() = 0;
    virtual bool isRequestingCredentials() const = 0;
    // State Tried: the credentials were offered to a proxy.
    virtual void credentialsTried() = 0;
    // State Accepted, when it was Requesting or Tried; otherwise no change.
    virtual void credentialsAccepted() = 0;
    // The state is Set or Accepted.
    virtual bool canUseCachedCredentials() const = 0;

    // Rebuilds the list from the overrides or the system's proxy settings and
    // makes its first entry current; true when a proxy or an auto-
    // configuration script is in force. A script found once stays in force.
    virtual bool updateHostInformation() = 0;
    // Overrides of the system settings (an auto-configuration URL wins over a
    // proxy); they take effect at the next updateHostInformation() and cannot
    // be cleared.
    virtual void setProxyOverride(ProxyHost proxy) = 0;
    virtual void setPacUrlOverride(std::wstring url) = 0;

    // Makes the next entry current; false when there is none.
    virtual bool nextProxy() = 0;

    // The current entry (UTF-8): empty, 0 and None when the list is empty or
    // the entry is DIRECT.
    virtual std::string hostName() const = 0;
    virtual std::string hostNameWithPort() const = 0; // "host:port"
    virtual std::uint16_t port() const = 0;
    virtual ProxyType type() const = 0;

    // The credentials in memory.
    virtual std::wstring username() const = 0;
    virtual std::wstring password() const = 0;
};
