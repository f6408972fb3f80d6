// Certificate verification of HTTP queries: the test CA is trusted through
// the extra CA setting, every other certificate error fails the request
// unless the owner listed its code.

#include <QNetworkProxy>

#include "backend/server.h"
#include "platform_fixture.h"
#include "qtplatform/proxy_authenticator.h"

using namespace std::chrono_literals;

namespace {

class TlsTest : public PlatformTest {
protected:
    // Stops the test when the shared certificates are not available.
    void SetUp() override { ASSERT_NE(sharedPki(), nullptr); }

    // A TLS server with `certificate` answering "/" with "secure".
    std::unique_ptr<backend::Server> serverWith(backend::ServerCertificate const& certificate)
    {
        auto server = std::make_unique<backend::Server>(backend::Server::Options{.tls = certificate});
        server->route("GET", "/", backend::Reply::text(200, "secure"));
        // EXPECT rather than ASSERT: gtest's ASSERT macros only work in functions returning void.
        EXPECT_TRUE(server->start());
        return server;
    }

    // The metric lines of the "HttpQuery" logger with this tag.
    std::vector<std::string> records(std::string const& tag) const
    {
        std::vector<std::string> found;
        // Keeps lines of the "HttpQuery" facility whose message starts with "tag=<tag>,"; the
        // comma stops a tag from matching a longer tag that begins with it.
        for (auto const& line : log.lines())
            if (line.facility == "HttpQuery" && line.message.starts_with("tag=" + tag + ","))
                found.push_back(line.message);
        return found;
    }

    // Every value is in the record's readable form.
    static void expectValues(std::string const& record, std::vector<std::string> const& values)
    {
        // A plain substring search, so the order of the values and any other fields in the record
        // do not matter.
        for (auto const& value : values)
            EXPECT_NE(record.find(value), std::string::npos) << record << " lacks " << value;
    }

    std::string proxyValue() const
    {
        // Built from the application proxy type in effect, so the expected value follows whatever
        // proxy the run has set.
        return "proxy=\"" + ProxyAuthenticator::proxyTypeToString(QNetworkProxy::applicationProxy().type()) + "\"";
    }
};

} // namespace

TEST_F(TlsTest, OnlyACertificateOfTheTrustedCaForTheRightHostIsAccepted)
{
    struct Case {
        char const* name;
        backend::ServerCertificate const& certificate;
        std::vector<std::string> events;
    };
    // The "ssl" event lists the reported codes in order; an unknown CA yields two codes, the other
    // refused certificates one each.
    Case const cases[] = {
        {"the test CA", pki().server, {"finished true"}},
        {"an unknown CA", pki().untrustedServer,
         {"ssl " + std::to_string(SslError::UnableToGetLocalIssuerCertificate) + " " +
              std::to_string(SslError::UnableToVerifyFirstCertificate),
          "error SslHandshakeFailedError", "finished false"}},
        {"expired", pki().expiredServer,
         {"ssl " + std::to_string(SslError::CertificateExpired), "error SslHandshakeFailedError", "finished false"}},
        {"another host", pki().wrongHostServer,
         {"ssl " + std::to_string(SslError::HostNameMismatch), "error SslHandshakeFailedError", "finished false"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = serverWith(c.certificate);
        Outcome outcome;
        auto q = newQuery(server->tlsUrl("/"), outcome);
        q->execute();
        ASSERT_TRUE(runUntilFinished(outcome));
        EXPECT_EQ(outcome.events, c.events);
        // A body is expected only when the query succeeded.
        EXPECT_EQ(q->getStringResponse(), *outcome.success ? "secure" : "");
    }
}

TEST_F(TlsTest, ARefusedCertificateIsLoggedAndMeasured)
{
    auto server = serverWith(pki().wrongHostServer);
    Outcome outcome;
    auto q = newQuery(server->tlsUrl("/path"), outcome);
    q->execute();
    ASSERT_TRUE(runUntilFinished(outcome));

    // A refusal logs an error without the "ignoring" warning and leaves exactly one ssl-error
    // record, one transport-error record and no ignored-error record.
    EXPECT_TRUE(log.has("QtPlatform", "error", "SSL errors:"));
    EXPECT_FALSE(log.has("QtPlatform", "warning", "ignoring SSL errors:"));
    auto const refused = records("health-ssl-error");
    ASSERT_EQ(refused.size(), 1u);
    expectValues(refused[0], {"host=\"127.0.0.1\"", proxyValue(), "purpose=\"Normal\"",
                              "url=\"" + server->tlsUrl("/path") + "\"", "subject=\"wrong-host.invalid\""});
    ASSERT_EQ(records("health-ssl-transport-error").size(), 1u);
    EXPECT_TRUE(records("health-ignored-ssl-error").empty());
}

TEST_F(TlsTest, AListedCodeIsToleratedLoggedAndMeasured)
{
    auto server = serverWith(pki().wrongHostServer);
    Outcome outcome;
    auto q = newQuery(server->tlsUrl("/"), outcome);
    // The purpose set here is expected back in the record as purpose="Test".
    q->setPurpose(IHttpQuery::Test);
    q->ignoreSslErrors({SslError::HostNameMismatch}, false);
    q->execute();
    ASSERT_TRUE(runUntilFinished(outcome));

    EXPECT_EQ(outcome.events, (std::vector<std::string>{"finished true"}));
    EXPECT_EQ(q->getStringResponse(), "secure");
    EXPECT_TRUE(log.has("QtPlatform", "warning", "setting ignoring SSL errors:"));
    EXPECT_TRUE(log.has("QtPlatform", "error", "SSL errors:"));
    EXPECT_TRUE(log.has("QtPlatform", "warning", "ignoring SSL errors:"));
    auto const ignored = records("health-ignored-ssl-error");
    ASSERT_EQ(ignored.size(), 1u);
    expectValues(ignored[0], {"host=\"127.0.0.1\"", proxyValue(), "purpose=\"Test\"",
                              "subject=\"wrong-host.invalid\"", "issuer=", "error="});
    EXPECT_TRUE(records("health-ssl-error").empty());
}

TEST_F(TlsTest, ListingOneCodeDoesNotTolerateAnother)
{
    auto server = serverWith(pki().expiredServer);
    Outcome outcome;
    auto q = newQuery(server->tlsUrl("/"), outcome);
    // The expired certificate yields CertificateExpired, which is not in the list, so the request
    // still fails and the "setting ignoring SSL errors" warning is not logged.
    q->ignoreSslErrors({SslError::HostNameMismatch, SslError::SelfSignedCertificate}, true);
    q->execute();
    ASSERT_TRUE(runUntilFinished(outcome));
    EXPECT_EQ(outcome.events.back(), "finished false");
    EXPECT_FALSE(log.has("QtPlatform", "warning", "setting ignoring SSL errors:"));
}

TEST_F(TlsTest, WithoutTheExtraCaSettingTheTestCaIsNotTrusted)
{
    // The platform is destroyed first, then rebuilt while the variable is unset, so it starts
    // without the extra CA.
    platform.reset();
    fixtures::ScopedEnv noExtraCa("HELMORA_EXTRA_CA_FILE", std::nullopt);
    platform = createQtCorePlatform(scheduler.get(), &credentialStorage);

    auto server = serverWith(pki().server);
    Outcome outcome;
    auto q = newQuery(server->tlsUrl("/"), outcome);
    q->execute();
    ASSERT_TRUE(runUntilFinished(outcome));
    EXPECT_EQ(outcome.events.back(), "finished false");
    // The query is released before the platform it was created from.
    q.reset();
    platform.reset();
}

TEST_F(TlsTest, AnUnreadableExtraCaFileIsReported)
{
    platform.reset();
    // Points the extra CA setting at a file that does not exist.
    fixtures::ScopedEnv badExtraCa("HELMORA_EXTRA_CA_FILE", (root / "missing.pem").string());
    platform = createQtCorePlatform(scheduler.get(), &credentialStorage);
    // The error is logged while the platform is being created, before any query runs.
    EXPECT_TRUE(log.has("QtPlatform", "error", "no CA certificate could be read from"));
    platform.reset();
}
