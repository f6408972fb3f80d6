// Proxy challenges of HTTP queries, answered by the platform's handler from
// the proxy authenticator's credentials or by asking the role.

#include <mutex>

#include <QNetworkProxy>
#include <QThread>

#include "backend/proxy.h"
#include "backend/server.h"
#include "platform_fixture.h"
#include "qtplatform/iproxy_authenticator.h"

using namespace std::chrono_literals;

namespace {

// Sends each query, for a name only the proxy can resolve, through a local proxy that demands
// Basic credentials alice/s3cret. The platform's authenticator is overridden to use that proxy.
class ProxyAuthenticationTest : public PlatformTest {
protected:
    void SetUp() override
    {
        server.route("GET", "/", backend::Reply::text(200, "through the proxy"));
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(proxy.start());
        proxy.requireBasic("alice", "s3cret");
        authenticator = platform->getProxyAuthenticator();
        authenticator->setProxyOverride({L"127.0.0.1", proxy.port(), ProxyType::Http});
    }
    // The application proxy is a process-wide setting, so each test puts back a default one.
    void TearDown() override { QNetworkProxy::setApplicationProxy(QNetworkProxy()); }

    // Loopback targets pass by every proxy: this name only the proxy knows.
    IHttpQuery::Ptr query(Outcome& outcome)
    {
        return newQuery("http://backend.test:" + std::to_string(server.port()) + "/", outcome);
    }

    // Runs one query to its end; true when it got through.
    bool fetch()
    {
        Outcome outcome;
        auto q = query(outcome);
        q->execute();
        // A failure must come from the proxy challenge itself, so any other error fails the test.
        EXPECT_TRUE(runUntilFinished(outcome));
        if (outcome.success.value_or(false))
            EXPECT_EQ(q->getStringResponse(), "through the proxy");
        else
            EXPECT_EQ(outcome.events.front(), "error ProxyAuthenticationRequiredError");
        return outcome.success.value_or(false);
    }

    // The requested handler: records what it was asked and on which thread.
    void askTheUser()
    {
        // The handler only records the proxy's host:port and gives no credentials, so the query
        // that asked still fails.
        platform->setProxyCredentialsRequestedHandler([this](std::string const& hostAndPort) {
            std::lock_guard lock(askedMutex);
            asked.push_back(hostAndPort);
            askedOn = QThread::currentThread();
        });
    }
    std::vector<std::string> askedSoFar()
    {
        std::lock_guard lock(askedMutex);
        return asked;
    }

    backend::Server server;
    std::mutex askedMutex;
    std::vector<std::string> asked;
    QThread* askedOn = nullptr;
    backend::Proxy proxy{{.loopbackAliases = {"backend.test"}}};
    std::shared_ptr<IProxyAuthenticator> authenticator;
};

} // namespace

// With nobody to ask, the challenge is logged and warned about, and the proxy's last exchange is
// its 407.
TEST_F(ProxyAuthenticationTest, WithoutCredentialsAndWithoutAHandlerTheRequestFails)
{
    EXPECT_FALSE(fetch());
    EXPECT_TRUE(log.has("QtPlatform", "info", " proxy authentication required for "));
    EXPECT_TRUE(log.has("QtPlatform", "warning", "Cannot call the ui for proxy credentials"));
    auto const exchanges = proxy.exchanges().all();
    ASSERT_FALSE(exchanges.empty());
    EXPECT_EQ(exchanges.back().status, 407);
}

TEST_F(ProxyAuthenticationTest, TheUserIsAskedOnceAndTheAnswerGetsThrough)
{
    askTheUser();
    EXPECT_FALSE(fetch());
    std::string const proxyAddress = "127.0.0.1:" + std::to_string(proxy.port());
    EXPECT_EQ(askedSoFar(), std::vector<std::string>{proxyAddress});
    // Asked on the Qt thread, inside the network access manager's signal.
    auto const probe = platform->createQuery();
    EXPECT_EQ(askedOn, dynamic_cast<QObject*>(probe.get())->thread());
    EXPECT_NE(askedOn, QThread::currentThread());
    EXPECT_TRUE(authenticator->isRequestingCredentials());

    // While the user has not answered, a challenge is not passed on again.
    EXPECT_FALSE(fetch());
    EXPECT_TRUE(log.has("QtPlatform", "info", "[ default ] proxy credentials already requested"));
    EXPECT_EQ(askedSoFar().size(), 1u);

    // Once set, the credentials are sent as cached ones and the proxy sees the matching Basic
    // header, so the user is not asked again.
    authenticator->setCredentials(L"alice", L"s3cret");
    EXPECT_TRUE(fetch());
    EXPECT_TRUE(log.has("QtPlatform", "info", "[ default ] trying to authenticate with cached credentials"));
    EXPECT_EQ(proxy.exchanges().all().back().request.headers.value("Proxy-Authorization"),
              backend::basicAuthorization("alice", "s3cret"));
    EXPECT_TRUE(authenticator->canUseCachedCredentials()); // accepted
    EXPECT_EQ(askedSoFar().size(), 1u);
}

// Wrong stored credentials are tried exactly once; the next challenge goes to the user instead of
// repeating them.
TEST_F(ProxyAuthenticationTest, RefusedCredentialsAreOfferedOnceThenTheUserIsAsked)
{
    askTheUser();
    authenticator->setCredentials(L"alice", L"wrong");
    EXPECT_FALSE(fetch());
    EXPECT_EQ(log.count("QtPlatform", "info", "trying to authenticate with cached credentials"), 1u);
    EXPECT_EQ(askedSoFar().size(), 1u);
    EXPECT_TRUE(authenticator->isRequestingCredentials());
}

TEST_F(ProxyAuthenticationTest, StoredCredentialsAnswerTheFirstChallenge)
{
    // Credentials saved in the storage before the platform is made are loaded by it. The
    // authenticator is fetched again and the override set again because the old ones belonged to
    // the dropped platform.
    platform.reset();
    ASSERT_TRUE(credentialStorage.saveCredentials(L"com.Brivant.Corvale.ProxyCredentials", L"alice", L"s3cret"));
    platform = createQtCorePlatform(scheduler.get(), &credentialStorage);
    authenticator = platform->getProxyAuthenticator();
    authenticator->setProxyOverride({L"127.0.0.1", proxy.port(), ProxyType::Http});
    askTheUser();

    // The first challenge is answered from storage, so nobody is asked.
    EXPECT_TRUE(fetch());
    EXPECT_TRUE(askedSoFar().empty());
}
