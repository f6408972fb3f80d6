// The proxy authenticator: where its candidates come from, how callers walk
// them, and the credential state its challenge handlers drive.
#include "qtplatform/proxy_authenticator.h"

#include <QtNetwork/QAuthenticator>

#include <gtest/gtest.h>

#include "../qt_test_support.h"
#include "backend/server.h"
#include "common/credentials/credential_storage.h"
#include "fixtures/temp_dir.h"
#include "osapi/keychain.h"
#include "osapi/proxy_settings.h"

namespace {

using namespace std::chrono_literals;

// Log category of the authenticator's messages.
const std::string kCategory = "ProxyAuthenticator";

// Widens byte by byte, so it suits ASCII text only.
std::wstring wide(std::string const& text)
{
    return {text.begin(), text.end()};
}

} // namespace

// Lets gtest print ProxyHost values in failure messages. The host is narrowed character by
// character.
void PrintTo(ProxyHost const& proxy, std::ostream* out)
{
    *out << std::string(proxy.host.begin(), proxy.host.end()) << ":" << proxy.port << " type "
         << static_cast<int>(proxy.type);
}

namespace {

// A machine in a temporary system root, with no proxy of its own.
class ProxyAuthenticatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_.route("GET", "/proxy.pac",
                      backend::Reply::text(200, "function FindProxyForURL(url, host) {\n"
                                                "  if (host != 'www.example.com') return 'DIRECT';\n"
                                                "  return 'PROXY first.proxy:3128; DIRECT; PROXY second.proxy; '\n"
                                                "       + 'SOCKS socks.proxy:1080; HTTPS tls.proxy:8443';\n"
                                                "}"));
            ASSERT_TRUE(server_.start());
    }

    // Writes the system proxy settings file under the temporary root, creating its folder first.
    void writeSettings(std::string const& json)
    {
        std::filesystem::create_directories(osapi::systemProxySettingsPath().parent_path());
        fixtures::writeFile(osapi::systemProxySettingsPath(), json);
    }

    // Settings that switch on a proxy auto-configuration script served by the local server at
    // `path`.
    std::string pacSettings(std::string const& path) const
    {
        return R"({"ProxyAutoConfigEnable": 1, "ProxyAutoConfigURLString": ")" + server_.url(path) + R"("})";
    }

    // The candidates from the current one on.
    static std::vector<ProxyHost> walk(ProxyAuthenticator& authenticator)
    {
        std::vector<ProxyHost> seen;
        if (authenticator.proxies().empty())
            return seen;
        // Records the current candidate, then advances. When nextProxy returns false the last
        // candidate stays current, as the manual-proxy test checks.
        do {
            const std::string host = authenticator.hostName();
            seen.push_back({wide(host), authenticator.port(), authenticator.type()});
        } while (authenticator.nextProxy());
        return seen;
    }

    fixtures::TempDir root_;
    fixtures::ScopedEnv rootEnv_{"HELMORA_ROOT", root_.path().string()};
    fixtures::NoProxyEnv noProxies_;
    backend::Server server_;
    CredentialStorage storage_;
    ProxyAuthenticator authenticator_{&storage_};
    QtLogCapture log_;
};

// The order the script gives. DIRECT becomes an empty ProxyHost, second.proxy gets the assumed
// port 8080, and the HTTPS entry is listed with the Http type.
const std::vector<ProxyHost> kPacAnswer = {{L"first.proxy", 3128, ProxyType::Http},
                                           {}, // DIRECT
                                           {L"second.proxy", 8080, ProxyType::Http},
                                           {L"socks.proxy", 1080, ProxyType::Socks},
                                           {L"tls.proxy", 8443, ProxyType::Http}};

// With no settings file there is nothing to list, and every accessor gives its empty value.
TEST_F(ProxyAuthenticatorTest, WithoutProxiesThereIsNoCurrentOne)
{
    EXPECT_FALSE(authenticator_.updateHostInformation());
    EXPECT_FALSE(authenticator_.hasProxyInformationForUrl(L"https://www.example.com/"));
    EXPECT_EQ(authenticator_.hostName(), "");
    EXPECT_EQ(authenticator_.hostNameWithPort(), "");
    EXPECT_EQ(authenticator_.port(), 0);
    EXPECT_EQ(authenticator_.type(), ProxyType::None);
    EXPECT_FALSE(authenticator_.nextProxy());
}

TEST_F(ProxyAuthenticatorTest, ManualProxiesAreListedHttpHttpsSocks)
{
    // Written as SOCKS, HTTPS, HTTP, but listed as HTTP, HTTPS, SOCKS, so the order follows the
    // kind of proxy and not the file. An HTTPS proxy gets the Http type.
    writeSettings(R"({"SOCKSEnable": 1, "SOCKSProxy": "socks.proxy", "SOCKSPort": 1080,
                      "HTTPSEnable": 1, "HTTPSProxy": "tls.proxy", "HTTPSPort": 8443,
                      "HTTPEnable": 1, "HTTPProxy": "web.proxy", "HTTPPort": 3128})");
    ASSERT_TRUE(authenticator_.updateHostInformation());
    EXPECT_EQ(authenticator_.hostNameWithPort(), "web.proxy:3128");
    EXPECT_EQ(walk(authenticator_), (std::vector<ProxyHost>{{L"web.proxy", 3128, ProxyType::Http},
                                                            {L"tls.proxy", 8443, ProxyType::Http},
                                                            {L"socks.proxy", 1080, ProxyType::Socks}}));
    EXPECT_EQ(authenticator_.hostName(), "socks.proxy") << "the last one stays current";
    EXPECT_TRUE(log_.has(kCategory, QtInfoMsg, "Proxy info updated from system settings: HTTPS proxy (tls.proxy:8443)"));

    // The lookup without a script only reports the list.
    EXPECT_TRUE(authenticator_.hasProxyInformationForUrl(L"https://www.example.com/"));
    // Index 2 is the SOCKS entry, reported as a Qt SOCKS5 proxy.
    EXPECT_TRUE(log_.has(kCategory, QtInfoMsg, "2#: Address:socks.proxy:1080 Type:Socks5Proxy"));

    // An update starts the walk afresh; a proxy without a port or not enabled is left out.
    writeSettings(R"({"HTTPEnable": 1, "HTTPProxy": "web.proxy",
                      "HTTPSEnable": 0, "HTTPSProxy": "tls.proxy", "HTTPSPort": 8443,
                      "SOCKSEnable": 1, "SOCKSProxy": "socks.proxy", "SOCKSPort": 1080})");
    ASSERT_TRUE(authenticator_.updateHostInformation());
    // HTTP has no port and HTTPS is disabled, so only SOCKS remains.
    EXPECT_EQ(walk(authenticator_), (std::vector<ProxyHost>{{L"socks.proxy", 1080, ProxyType::Socks}}));
    EXPECT_EQ(authenticator_.port(), 1080) << "one entry: nextProxy keeps it";
}

TEST_F(ProxyAuthenticatorTest, AScriptOnLoopbackGivesItsProxiesWithTheDefaults)
{
    writeSettings(pacSettings("/proxy.pac"));
    // Until a URL is looked up, the list is empty although the update succeeds.
    ASSERT_TRUE(authenticator_.updateHostInformation()) << "a script is in force";
    EXPECT_EQ(authenticator_.hostName(), "") << "its answers come per URL";

    ASSERT_TRUE(authenticator_.hasProxyInformationForUrl(L"https://www.example.com/index.html"));
    EXPECT_EQ(walk(authenticator_), kPacAnswer);
    // The suffix every script warning carries: the looked-up URL and the script's URL.
    const std::string where = " URL: https://www.example.com/index.html PacUrl: " + server_.url("/proxy.pac");
    // DIRECT gives no host, yet it is not warned about.
    EXPECT_FALSE(log_.has(kCategory, QtWarningMsg, "PAC proxy entry lacks host information")) << "DIRECT has none";
    EXPECT_TRUE(log_.has(kCategory, QtWarningMsg, "PAC proxy entry lacks port information, assuming 8080." + where));
    EXPECT_TRUE(log_.has(kCategory, QtInfoMsg, "Found proxies for the URL: https://www.example.com/index.html"));
    EXPECT_TRUE(log_.has(kCategory, QtInfoMsg, "0#: Address:first.proxy:3128 Type:HttpProxy"));
    EXPECT_TRUE(log_.has(kCategory, QtInfoMsg, "1#: Address:DIRECT Type:NoProxy"));

    // At the end of the list a caller refreshes and looks up again: the
    // first candidate is current once more.
    EXPECT_FALSE(authenticator_.nextProxy());
    ASSERT_TRUE(authenticator_.updateHostInformation());
    ASSERT_TRUE(authenticator_.hasProxyInformationForUrl(L"https://www.example.com/index.html"));
    EXPECT_EQ(authenticator_.hostNameWithPort(), "first.proxy:3128");

    // Each lookup appends; an update empties the list first.
    ASSERT_TRUE(authenticator_.hasProxyInformationForUrl(L"https://www.example.com/"));
    ASSERT_TRUE(authenticator_.updateHostInformation());
    EXPECT_TRUE(authenticator_.hasProxyInformationForUrl(L"https://direct.example.com/"));
    EXPECT_EQ(authenticator_.proxies(), std::vector<ProxyHost>{ProxyHost{}}) << "DIRECT alone";
    EXPECT_EQ(authenticator_.hostName(), "");
    EXPECT_EQ(authenticator_.type(), ProxyType::None);
}

TEST_F(ProxyAuthenticatorTest, AFailingScriptLeavesTheListAsItWas)
{
    // Long enough for the good script on a loaded machine; a script that
    // never answers is cut off after it.
    constexpr auto limit = 3s;
    struct Case {
        backend::Reply reply;
        const char* error;
    };
    // An endless loop and a server that never replies both end at the 3 s limit, shown as 3000 ms.
    // A 404 gives the server's reason, and a null result cannot be parsed.
    const Case cases[] = {
        {backend::Reply::text(200, "while (true) {}"),
         "The proxy auto-configuration script did not answer within 3000 ms"},
        {backend::Reply::hangForever(), "The proxy auto-configuration script did not answer within 3000 ms"},
        {backend::Reply::text(404, "gone"), "Not Found"},
        {backend::Reply::text(200, "function FindProxyForURL(url, host) { return null; }"),
         "PAC execution failed. Could not parse result proxies."},
    };
    writeSettings(pacSettings("/changing.pac"));
    for (auto const& c : cases) {
        // A fresh authenticator per case, first filled by a good script, so that each failure is
        // checked against the same list holding only kept.proxy.
        ProxyAuthenticator authenticator(&storage_);
        authenticator.setPacTimeLimit(limit);
        server_.route("GET", "/changing.pac", backend::Reply::text(200, "function FindProxyForURL(url, host) {"
                                                                        " return 'PROXY kept.proxy:1'; }"));
        ASSERT_TRUE(authenticator.updateHostInformation());
        ASSERT_TRUE(authenticator.hasProxyInformationForUrl(L"https://www.example.com/"));

        server_.route("GET", "/changing.pac", c.reply);
        log_.clear();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(authenticator.hasProxyInformationForUrl(L"https://www.example.com/")) << c.error;
        // A wide bound: the lookup must end after the limit and not hang.
        EXPECT_LT(std::chrono::steady_clock::now() - start, limit + 30s) << c.error;
        EXPECT_TRUE(log_.has(kCategory, QtWarningMsg, "PAC execution failed. "))
            << log_.all();
        EXPECT_TRUE(log_.has(kCategory, QtWarningMsg,
                             std::string(c.error) + " URL: https://www.example.com/ PacUrl: "
                                 + server_.url("/changing.pac")))
            << log_.all();
        // The failed lookup neither cleared the list nor added to it.
        EXPECT_EQ(walk(authenticator), (std::vector<ProxyHost>{{L"kept.proxy", 1, ProxyType::Http}})) << c.error;
    }
}

TEST_F(ProxyAuthenticatorTest, AFailedLookupKeepsEntriesAlreadyListed)
{
    // A script found once stays in force: its answers follow the manual entries.
    writeSettings(pacSettings("/proxy.pac"));
    ProxyAuthenticator authenticator(&storage_);
    ASSERT_TRUE(authenticator.updateHostInformation());
    writeSettings(R"({"HTTPEnable": 1, "HTTPProxy": "web.proxy", "HTTPPort": 3128})");
    ASSERT_TRUE(authenticator.updateHostInformation());
    ASSERT_TRUE(authenticator.hasProxyInformationForUrl(L"https://www.example.com/"));
    auto expected = kPacAnswer;
    expected.insert(expected.begin(), {L"web.proxy", 3128, ProxyType::Http});
    EXPECT_EQ(walk(authenticator), expected);

    // Now the script breaks: the list holds what it held.
    server_.route("GET", "/proxy.pac", backend::Reply::text(500, "broken"));
    // The update drops the earlier script answers. The failed lookup then adds nothing, so only
    // the manual entry is left.
    ASSERT_TRUE(authenticator.updateHostInformation());
    EXPECT_FALSE(authenticator.hasProxyInformationForUrl(L"https://www.example.com/"));
    EXPECT_EQ(walk(authenticator), (std::vector<ProxyHost>{{L"web.proxy", 3128, ProxyType::Http}}));
}

TEST_F(ProxyAuthenticatorTest, OverridesComeBeforeTheSystemSettings)
{
    writeSettings(R"({"HTTPEnable": 1, "HTTPProxy": "web.proxy", "HTTPPort": 3128})");

    // An override of type None is logged as UNKNOWN and maps to Qt's NoProxy.
    authenticator_.setProxyOverride({L"override.proxy", 9000, ProxyType::None});
    ASSERT_TRUE(authenticator_.updateHostInformation());
    EXPECT_EQ(walk(authenticator_), (std::vector<ProxyHost>{{L"override.proxy", 9000, ProxyType::None}}));
    EXPECT_TRUE(log_.has(kCategory, QtInfoMsg, "Proxy info updated from override: UNKNOWN proxy (override.proxy:9000)"));
    EXPECT_EQ(ProxyAuthenticator::toQtNetworkProxy(authenticator_.type()), QNetworkProxy::NoProxy);

    // With both, the script wins and the override proxy is not listed.
    const std::string script = server_.url("/proxy.pac");
    authenticator_.setPacUrlOverride(wide(script));
    ASSERT_TRUE(authenticator_.updateHostInformation());
    EXPECT_TRUE(log_.has(kCategory, QtInfoMsg, "Proxy info updated from override: use PAC script from URL:" + script));
    ASSERT_TRUE(authenticator_.hasProxyInformationForUrl(L"https://www.example.com/"));
    EXPECT_EQ(walk(authenticator_), kPacAnswer);
}

TEST_F(ProxyAuthenticatorTest, ThePasswordSavedForTheFirstHttpProxyIsUsed)
{
    // Keychain items for two servers, both on port 3128 with the HTTPS-proxy protocol.
    for (const char* server : {"other.proxy", "web.proxy"}) {
        osapi::KeychainItem item;
        item.attributes.itemClass = osapi::KeychainItemClass::InternetPassword;
        item.attributes.server = server;
        item.attributes.account = std::string("user of ") + server;
        item.attributes.protocol = std::string(osapi::kKeychainProtocolHttpsProxy);
        item.attributes.port = 3128;
        item.data = "p\xC3\xA4ss";
        ASSERT_EQ(osapi::userKeychain().add(item), osapi::KeychainStatus::Success);
    }
    // The settings list web.proxy as the HTTPS entry, which is the first Http-type candidate,
    // because SOCKS comes last. Its account is the one used.
    writeSettings(R"({"SOCKSEnable": 1, "SOCKSProxy": "other.proxy", "SOCKSPort": 1080,
                      "HTTPSEnable": 1, "HTTPSProxy": "web.proxy", "HTTPSPort": 3128})");
    ASSERT_TRUE(authenticator_.updateHostInformation());
    EXPECT_EQ(authenticator_.username(), L"user of web.proxy");
    EXPECT_EQ(authenticator_.password(), L"p\u00E4ss");
    // Loading from the keychain does not make the cached credentials usable.
    EXPECT_FALSE(authenticator_.canUseCachedCredentials()) << "the state does not change";
    // The password bytes must not show up in any log line.
    EXPECT_EQ(log_.all().find("p\xC3\xA4ss"), std::string::npos);
}

TEST_F(ProxyAuthenticatorTest, TheCredentialStateFollowsTheChallenges)
{
    enum Step { Set, Requesting, Tried, Accepted };
    struct Case {
        std::vector<Step> steps;
        bool requesting;
        bool canUseCached;
        std::vector<const char*> debugLines; // in order
    };
    // The rows show that: Set makes the cache usable. Tried after Set makes it unusable until
    // Accepted. Accepted with nothing before it changes and logs nothing. Repeated Tried,
    // Requesting or Accepted is logged only once. Accepted and Set both end a request.
    const Case cases[] = {
        {{}, false, false, {}},
        {{Set}, false, true, {"new credentials have been set"}},
        {{Set, Accepted}, false, true, {"new credentials have been set"}},
        {{Set, Tried}, false, false, {"new credentials have been set", "stored credentials have been tried"}},
        {{Set, Tried, Accepted},
         false,
         true,
         {"new credentials have been set", "stored credentials have been tried",
          "stored credentials have been accepted"}},
        {{Set, Tried, Tried, Requesting},
         true,
         false,
         {"new credentials have been set", "stored credentials have been tried", "requesting credentials"}},
        {{Requesting, Requesting, Accepted}, false, true, {"requesting credentials", "stored credentials have been accepted"}},
        {{Requesting, Set}, false, true, {"requesting credentials", "new credentials have been set"}},
        {{Accepted}, false, false, {}},
        {{Tried, Accepted, Accepted}, false, true, {"stored credentials have been tried", "stored credentials have been accepted"}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto const& c = cases[i];
        // Without storage, Set still keeps the credentials in memory. Its storage warning is
        // filtered out below because only debug lines are compared.
        ProxyAuthenticator authenticator(nullptr);
        log_.clear();
        for (const Step step : c.steps) {
            switch (step) {
            case Set:
                authenticator.setCredentials(L"user", L"secret");
                break;
            case Requesting:
                authenticator.requestingCredentials();
                break;
            case Tried:
                authenticator.credentialsTried();
                break;
            case Accepted:
                authenticator.credentialsAccepted();
                break;
            }
        }
        EXPECT_EQ(authenticator.isRequestingCredentials(), c.requesting) << "case " << i;
        EXPECT_EQ(authenticator.canUseCachedCredentials(), c.canUseCached) << "case " << i;
        std::vector<std::string> debug;
        for (auto const& line : log_.lines())
            if (line.type == QtDebugMsg)
                debug.push_back(line.message);
        EXPECT_EQ(debug, std::vector<std::string>(c.debugLines.begin(), c.debugLines.end())) << "case " << i;
    }
}

// The credentials go to the storage under the authenticator's label, and a new authenticator can
// load them from there.
TEST_F(ProxyAuthenticatorTest, CredentialsAreStoredAndLoadedUnderTheLabel)
{
    authenticator_.setCredentials(L"J\u00FCrgen", L"s\u00E9cret");
    EXPECT_EQ(authenticator_.username(), L"J\u00FCrgen");
    EXPECT_FALSE(log_.has(kCategory, QtWarningMsg, "failed to store credentials"));

    std::wstring user, password;
    // The label is the key the authenticator stores under.
    ASSERT_TRUE(storage_.loadCredentials(L"com.Brivant.Corvale.ProxyCredentials", user, password));
    EXPECT_EQ(password, L"s\u00E9cret");

    ProxyAuthenticator next(&storage_);
    next.loadStoredCredentials();
    EXPECT_EQ(next.username(), L"J\u00FCrgen");
    EXPECT_EQ(next.password(), L"s\u00E9cret");
    EXPECT_TRUE(next.canUseCachedCredentials());
    EXPECT_TRUE(log_.has(kCategory, QtDebugMsg, "Stored credentials are successfully loaded"));
    // No fragment of the password may reach the log.
    EXPECT_EQ(log_.all().find("cret"), std::string::npos) << log_.all();
}

TEST_F(ProxyAuthenticatorTest, WithoutUsableStorageCredentialsLiveInMemory)
{
    // Nothing stored yet: the load fails and changes nothing.
    authenticator_.loadStoredCredentials();
    EXPECT_TRUE(log_.has(kCategory, QtWarningMsg, "Stored credentials cannot be loaded"));
    EXPECT_FALSE(authenticator_.canUseCachedCredentials());

    // No storage at all: the load gives empty credentials.
    ProxyAuthenticator withoutStorage(nullptr);
    // Without storage the load succeeds with empty credentials and makes the cache usable.
    withoutStorage.loadStoredCredentials();
    EXPECT_TRUE(withoutStorage.canUseCachedCredentials());
    EXPECT_EQ(withoutStorage.username(), L"");

    withoutStorage.setCredentials(L"user", L"password");
    EXPECT_TRUE(log_.has(kCategory, QtWarningMsg, "failed to store credentials, only in-memory storage is available"));
    EXPECT_EQ(withoutStorage.password(), L"password");
}

TEST(ProxyTypes, NamesAndMappings)
{
    EXPECT_EQ(ProxyAuthenticator::toQtNetworkProxy(ProxyType::Socks), QNetworkProxy::Socks5Proxy);
    EXPECT_EQ(ProxyAuthenticator::toQtNetworkProxy(ProxyType::Http), QNetworkProxy::HttpProxy);
    QtLogCapture log;
    // A value outside the enum maps to NoProxy and is logged as critical.
    EXPECT_EQ(ProxyAuthenticator::toQtNetworkProxy(static_cast<ProxyType>(7)), QNetworkProxy::NoProxy);
    EXPECT_TRUE(log.has(kCategory, QtCriticalMsg, "No proxy mapping found for 7"));

    // Qt's proxy type values 0 to 5 are named after their enumerators. Any other value is unknown.
    const std::pair<int, const char*> names[] = {{0, "DefaultProxy"},     {1, "Socks5Proxy"},
                                                 {2, "NoProxy"},          {3, "HttpProxy"},
                                                 {4, "HttpCachingProxy"}, {5, "FtpCachingProxy"},
                                                 {6, "Unknown proxy type"}};
    for (auto const& [value, name] : names)
        EXPECT_EQ(ProxyAuthenticator::proxyTypeToString(static_cast<QNetworkProxy::ProxyType>(value)), name);
}

TEST(ProxyTypes, TheChallengeLine)
{
    QtLogCapture log;
    const QNetworkProxy proxy(QNetworkProxy::HttpProxy, "web.proxy", 3128);
    QAuthenticator authenticator;
    // With no proxy nothing is logged. Without an authenticator only the type is logged. A default
    // QAuthenticator gives the method "Unknown". The trailing space is part of each line.
    ProxyAuthenticator::logProxyInfo(nullptr, &authenticator);
    ProxyAuthenticator::logProxyInfo(&proxy, nullptr);
    ProxyAuthenticator::logProxyInfo(&proxy, &authenticator);
    std::vector<std::string> lines;
    for (auto const& line : log.lines())
        lines.push_back(line.message);
    EXPECT_EQ(lines, (std::vector<std::string>{"Using proxy of type: \"HttpProxy\" ",
                                               "Using proxy of type: \"HttpProxy\" with auth method of: \"Unknown\" "}));
}

} // namespace
