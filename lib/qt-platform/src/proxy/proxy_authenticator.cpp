/*
 * Keeps the list of proxies to try for a connection, and the credentials for them, behind one lock
 * (lock_): readers take it shared and writers take it exclusive. updateHostInformation rebuilds
 * the list from an override or from the system settings, or it only records a PAC script URL. In
 * that last case hasProxyInformationForUrl runs the script for each URL and appends its answers.
 * Callers walk the list with nextProxy and read the current entry through hostName, port and type.
 * Credentials come from setCredentials, the credential storage or the system keychain, and a state
 * (Set, Requesting, Tried, Accepted) tells whether the cached pair may be reused.
 */
#include "qtplatform/proxy_authenticator.h"

#include <mutex>

#include <QtCore/QLoggingCategory>
#include <QtNetwork/QAuthenticator>

#include "common/credentials/credential_storage.h"
#include "common/util/encoding.h"
#include "osapi/keychain.h"
#include "osapi/proxy_settings.h"
#include "qtplatform/proxy_auto_config.h"

Q_LOGGING_CATEGORY(ProxyAuthenticatorLog, "ProxyAuthenticator")

namespace {

QString text(std::wstring const& wide)
{
    return QString::fromStdWString(wide);
}

QString text(std::string const& utf8)
{
    return QString::fromStdString(utf8);
}

void logInfo(QString const& line)
{
    qCInfo(ProxyAuthenticatorLog).noquote() << line;
}

void logWarning(QString const& line)
{
    qCWarning(ProxyAuthenticatorLog).noquote() << line;
}

void logDebug(QString const& line)
{
    qCDebug(ProxyAuthenticatorLog).noquote() << line;
}

// Formats a proxy for the log as host:port, e.g. host "p" on port 8080 gives "p:8080"; a direct
// entry prints as DIRECT.
QString describe(ProxyHost const& proxy)
{
    if (isDirect(proxy))
        return QStringLiteral("DIRECT");
    return text(proxy.host) + ':' + QString::number(proxy.port);
}

// A system entry becomes a candidate only when it is enabled and names both a host and a port;
// otherwise the caller skips it.
std::optional<ProxyHost> fromSetting(osapi::ProxyServerSetting const& setting, ProxyType type)
{
    if (!setting.enabled || !setting.host || !setting.port)
        return std::nullopt;
    return ProxyHost{common::util::toWideString(*setting.host), static_cast<std::uint16_t>(*setting.port), type};
}

} // namespace

// PAC runs use pac::kDefaultTimeLimit until setPacTimeLimit changes it.
ProxyAuthenticator::ProxyAuthenticator(ICredentialStorage* credentialStorage)
    : credentialStorage_(credentialStorage), pacTimeLimit_(pac::kDefaultTimeLimit)
{
}

// ---- the proxy list ----

bool ProxyAuthenticator::updateHostInformation()
{
    // Exclusive for the whole rebuild, so readers never see a half-built list; the index is reset
    // so the walk starts again at the first entry.
    std::unique_lock lock(lock_);
    proxies_.clear();
    currentProxyIndex_ = 0;
    // An override wins over the system settings and ends the rebuild here.
    if (useProxyOverrideIfApplicable())
        return true;

    const auto settings = osapi::systemProxySettings();
    // Without readable system settings the list stays empty and the call reports failure.
    if (!settings)
        return false;
    // With auto-config on, only the script URL is kept and the list stays empty until
    // hasProxyInformationForUrl fills it per URL; the call still returns true.
    if (settings->autoConfigEnabled && settings->autoConfigUrl) {
        pacUrl_ = common::util::toWideString(*settings->autoConfigUrl);
        logInfo("Proxy info updated from system settings: use PAC script from URL: " + text(pacUrl_));
        return true;
    }

    // The order here is the order of trying: HTTP, then HTTPS, then SOCKS. HTTPS entries are
    // treated as HTTP proxies.
    const struct {
        osapi::ProxyServerSetting const& setting;
        ProxyType type;
        const char* name;
    } servers[] = {{settings->http, ProxyType::Http, "HTTP"},
                   {settings->https, ProxyType::Http, "HTTPS"},
                   {settings->socks, ProxyType::Socks, "SOCKS"}};
    for (auto const& server : servers) {
        const auto proxy = fromSetting(server.setting, server.type);
        if (!proxy)
            continue;
        proxies_.push_back(*proxy);
        logInfo(QStringLiteral("Proxy info updated from system settings: %1 proxy (").arg(QLatin1String(server.name))
                + describe(*proxy) + ')');
    }

    // Only the first HTTP entry gets a keychain lookup, and its saved pair replaces the in-memory
    // username and password.
    for (auto const& proxy : proxies_) {
        if (proxy.type == ProxyType::Http) {
            useSavedSystemPassword(proxy);
            break;
        }
    }
    // True when at least one of the three system entries was usable.
    return !proxies_.empty();
}

// Runs with lock_ held exclusively. The PAC URL override is checked before the single-proxy
// override, so when both are set the PAC script is used.
bool ProxyAuthenticator::useProxyOverrideIfApplicable()
{
    if (pacUrlOverride_) {
        pacUrl_ = *pacUrlOverride_;
        logInfo("Proxy info updated from override: use PAC script from URL:" + text(pacUrl_));
        return true;
    }
    if (proxyOverride_) {
        proxies_.push_back(*proxyOverride_);
        const char* word = proxyOverride_->type == ProxyType::Http ? "HTTP"
            : proxyOverride_->type == ProxyType::Socks             ? "SOCKS"
                                                                   : "UNKNOWN";
        logInfo(QStringLiteral("Proxy info updated from override: %1 proxy (").arg(QLatin1String(word))
                + describe(*proxyOverride_) + ')');
        return true;
    }
    return false;
}

// The password the user saved in the system's keychain for this proxy
// server, if any. Fails silently: most proxies need none.
void ProxyAuthenticator::useSavedSystemPassword(ProxyHost const& proxy)
{
    // The first query lists the stored proxy passwords for this protocol; each item's server is
    // then compared with the proxy's host.
    auto& keychain = osapi::userKeychain();
    osapi::KeychainAttributes query;
    query.itemClass = osapi::KeychainItemClass::InternetPassword;
    query.protocol = std::string(osapi::kKeychainProtocolHttpsProxy);
    std::vector<osapi::KeychainItem> items;
    if (keychain.find(query, 0, items) != osapi::KeychainStatus::Success)
        return;

    const std::string server = common::util::toString(proxy.host);
    for (auto const& item : items) {
        if (item.attributes.server != server)
            continue;
        // The second query narrows the search to the matched server and account and asks for one
        // item, whose data is taken as the password. Only the first item with a matching server is
        // tried.
        query.server = server;
        query.account = item.attributes.account.value_or("");
        std::vector<osapi::KeychainItem> found;
        if (keychain.find(query, 1, found) == osapi::KeychainStatus::Success) {
            username_ = common::util::toWideString(*query.account);
            password_ = common::util::toWideString(found.front().data);
        }
        return;
    }
}

bool ProxyAuthenticator::hasProxyInformationForUrl(std::wstring const& url)
{
    // Copies the PAC settings under a shared lock, so the script can run without the lock.
    std::wstring pacUrl;
    std::chrono::milliseconds timeLimit;
    {
        std::shared_lock lock(lock_);
        pacUrl = pacUrl_;
        timeLimit = pacTimeLimit_;
    }

    // Without a PAC URL, the list built by updateHostInformation is used as it is.
    if (!pacUrl.empty()) {
        // Run without the lock: the script may take its time.
        const auto outcome = pac::run(common::util::toString(pacUrl), common::util::toString(url), timeLimit);
        const QString where = " URL: " + text(url) + " PacUrl: " + text(pacUrl);
        // A failed script or an unreadable answer makes this URL count as having no proxy
        // information, even when entries are already in the list.
        if (outcome.status == pac::Outcome::Status::Failed) {
            logWarning("PAC execution failed. Error returned: " + text(outcome.error) + where);
            return false;
        }
        if (outcome.status == pac::Outcome::Status::Unreadable) {
            logWarning("PAC execution failed. Could not parse result proxies." + where);
            return false;
        }

        std::vector<ProxyHost> found;
        for (auto const& answer : outcome.proxies) {
            // DIRECT is a candidate like the others: a script that answers
            // "PROXY p:8; DIRECT" means "through p, else without a proxy".
            if (answer.kind == pac::Proxy::Kind::Direct) {
                found.push_back(ProxyHost{});
                continue;
            }
            if (!answer.host) {
                logWarning("PAC proxy entry lacks host information, skipping." + where);
                continue;
            }
            // An entry without a port defaults to 8080. Kinds other than HTTP, HTTPS and SOCKS
            // keep ProxyType::None.
            ProxyHost proxy{common::util::toWideString(*answer.host), 8080, ProxyType::None};
            if (answer.port)
                proxy.port = *answer.port;
            else
                logWarning("PAC proxy entry lacks port information, assuming 8080." + where);
            if (answer.kind == pac::Proxy::Kind::Http || answer.kind == pac::Proxy::Kind::Https)
                proxy.type = ProxyType::Http;
            else if (answer.kind == pac::Proxy::Kind::Socks)
                proxy.type = ProxyType::Socks;
            found.push_back(std::move(proxy));
        }
        // Answers are appended after any entries already in the list, in the script's order, so
        // with "PROXY p:8; DIRECT" p is tried before the direct connection.
        std::unique_lock lock(lock_);
        proxies_.insert(proxies_.end(), found.begin(), found.end());
    }

    // Logs every candidate; the return value only tells whether the list is non-empty.
    std::shared_lock lock(lock_);
    if (proxies_.empty())
        return false;
    logInfo("Found proxies for the URL: " + text(url));
    for (std::size_t i = 0; i < proxies_.size(); ++i)
        logInfo(QStringLiteral("%1#: Address:").arg(i) + describe(proxies_[i]) + " Type:"
                + text(proxyTypeToString(toQtNetworkProxy(proxies_[i].type))));
    return true;
}

// Overrides take effect at the next updateHostInformation.
void ProxyAuthenticator::setProxyOverride(ProxyHost proxy)
{
    std::unique_lock lock(lock_);
    proxyOverride_ = std::move(proxy);
}

void ProxyAuthenticator::setPacUrlOverride(std::wstring url)
{
    std::unique_lock lock(lock_);
    pacUrlOverride_ = std::move(url);
}

void ProxyAuthenticator::setPacTimeLimit(std::chrono::milliseconds limit)
{
    std::unique_lock lock(lock_);
    pacTimeLimit_ = limit;
}

std::vector<ProxyHost> ProxyAuthenticator::proxies() const
{
    std::shared_lock lock(lock_);
    return proxies_;
}

// Advances without wrapping. With three entries the index goes 0, 1, 2, then the next call returns
// false and the index stays at 2. An empty list also returns false.
bool ProxyAuthenticator::nextProxy()
{
    std::unique_lock lock(lock_);
    if (proxies_.empty() || static_cast<std::size_t>(currentProxyIndex_) + 1 == proxies_.size())
        return false;
    ++currentProxyIndex_;
    return true;
}

// The caller must hold lock_. Returns null when the index lies outside the list, as it does for an
// empty list.
ProxyHost const* ProxyAuthenticator::current() const
{
    if (currentProxyIndex_ < 0 || static_cast<std::size_t>(currentProxyIndex_) >= proxies_.size())
        return nullptr;
    return &proxies_[static_cast<std::size_t>(currentProxyIndex_)];
}

std::string ProxyAuthenticator::hostName() const
{
    std::shared_lock lock(lock_);
    const auto* proxy = current();
    return proxy ? common::util::toString(proxy->host) : std::string();
}

// Like hostName with ':' and the port added, e.g. "p:8080"; empty when there is no current entry.
std::string ProxyAuthenticator::hostNameWithPort() const
{
    std::shared_lock lock(lock_);
    const auto* proxy = current();
    return proxy ? common::util::toString(proxy->host) + ":" + std::to_string(proxy->port) : std::string();
}

std::uint16_t ProxyAuthenticator::port() const
{
    std::shared_lock lock(lock_);
    const auto* proxy = current();
    // Port 0 stands for "no current entry".
    return proxy ? proxy->port : 0;
}

ProxyType ProxyAuthenticator::type() const
{
    std::shared_lock lock(lock_);
    const auto* proxy = current();
    return proxy ? proxy->type : ProxyType::None;
}

// ---- credentials ----

void ProxyAuthenticator::setCredentials(std::wstring const& user, std::wstring const& password)
{
    std::unique_lock lock(lock_);
    // The pair is kept in memory and marked Set even when there is no storage or saving fails;
    // only the warning tells the two cases apart.
    if (!credentialStorage_ || !credentialStorage_->saveCredentials(common::kProxyCredentialsLabel, user, password))
        logWarning("failed to store credentials, only in-memory storage is available");
    username_ = user;
    password_ = password;
    credentialState_ = CredentialState::Set;
    logDebug("new credentials have been set");
}

void ProxyAuthenticator::loadStoredCredentials()
{
    std::unique_lock lock(lock_);
    std::wstring user, password;
    // When loading fails, the in-memory pair and the state are left as they were.
    if (credentialStorage_ && !credentialStorage_->loadCredentials(common::kProxyCredentialsLabel, user, password)) {
        logWarning("Stored credentials cannot be loaded");
        return;
    }
    logDebug("Stored credentials are successfully loaded");
    username_ = std::move(user);
    password_ = std::move(password);
    credentialState_ = CredentialState::Set;
}

// The caller must hold lock_ exclusively. Setting the state it already has does nothing and logs
// nothing.
void ProxyAuthenticator::changeState(CredentialState state, const char* line)
{
    if (credentialState_ == state)
        return;
    credentialState_ = state;
    logDebug(QLatin1String(line));
}

void ProxyAuthenticator::requestingCredentials()
{
    std::unique_lock lock(lock_);
    changeState(CredentialState::Requesting, "requesting credentials");
}

bool ProxyAuthenticator::isRequestingCredentials() const
{
    std::shared_lock lock(lock_);
    return credentialState_ == CredentialState::Requesting;
}

void ProxyAuthenticator::credentialsTried()
{
    std::unique_lock lock(lock_);
    changeState(CredentialState::Tried, "stored credentials have been tried");
}

void ProxyAuthenticator::credentialsAccepted()
{
    std::unique_lock lock(lock_);
    // Only a pair that was being requested or tried becomes Accepted; from Set it stays Set.
    if (credentialState_ == CredentialState::Requesting || credentialState_ == CredentialState::Tried)
        changeState(CredentialState::Accepted, "stored credentials have been accepted");
}

bool ProxyAuthenticator::canUseCachedCredentials() const
{
    std::shared_lock lock(lock_);
    // A Set or Accepted pair may be sent without asking; a Requesting or Tried one may not.
    return credentialState_ == CredentialState::Set || credentialState_ == CredentialState::Accepted;
}

std::wstring ProxyAuthenticator::username() const
{
    std::shared_lock lock(lock_);
    return username_;
}

std::wstring ProxyAuthenticator::password() const
{
    std::shared_lock lock(lock_);
    return password_;
}

// ---- the network library's names ----

QNetworkProxy::ProxyType ProxyAuthenticator::toQtNetworkProxy(ProxyType type)
{
    // Values outside the three known types fall through the switch to the critical log and
    // NoProxy.
    switch (type) {
    case ProxyType::None:
        return QNetworkProxy::NoProxy;
    case ProxyType::Socks:
        return QNetworkProxy::Socks5Proxy;
    case ProxyType::Http:
        return QNetworkProxy::HttpProxy;
    }
    qCCritical(ProxyAuthenticatorLog).noquote()
        << "No proxy mapping found for " + QString::number(static_cast<std::int32_t>(type));
    return QNetworkProxy::NoProxy;
}

std::string ProxyAuthenticator::proxyTypeToString(QNetworkProxy::ProxyType type)
{
    // These names are used only for logging; an unlisted value gives "Unknown proxy type".
    switch (type) {
    case QNetworkProxy::DefaultProxy:
        return "DefaultProxy";
    case QNetworkProxy::Socks5Proxy:
        return "Socks5Proxy";
    case QNetworkProxy::NoProxy:
        return "NoProxy";
    case QNetworkProxy::HttpProxy:
        return "HttpProxy";
    case QNetworkProxy::HttpCachingProxy:
        return "HttpCachingProxy";
    case QNetworkProxy::FtpCachingProxy:
        return "FtpCachingProxy";
    }
    return "Unknown proxy type";
}

void ProxyAuthenticator::logProxyInfo(QNetworkProxy const* proxy, QAuthenticator const* authenticator)
{
    // Nothing is logged without a proxy. The realm is appended only when an authenticator is given
    // and its realm is non-empty.
    if (!proxy)
        return;
    QString line = "Using proxy of type: \"" + text(proxyTypeToString(proxy->type())) + "\" ";
    if (authenticator) {
        // The network library does not tell which method a challenge asked for.
        line += QStringLiteral("with auth method of: \"Unknown\" ");
        if (!authenticator->realm().isEmpty())
            line += "on realm: \"" + authenticator->realm() + '"';
    }
    logInfo(line);
}
