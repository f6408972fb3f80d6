// The test CA and the TLS listener: clients that trust the test CA get in,
// every other certificate is refused by real verification.
#include <sys/stat.h>

#include <future>

#include <gtest/gtest.h>

#include "backend/server.h"
#include "client.h"
#include "fixtures/temp_dir.h"
#include "shared_pki.h"

using backend::Reply;

namespace {

// SetUp asserts the shared PKI exists, so a missing PKI stops each test before its body and the
// bodies can dereference pki.
class TlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pki = sharedPki();
        ASSERT_TRUE(pki);
    }

    backend::TestPki const* pki = nullptr;
};

TEST_F(TlsTest, WritesTheCertificatesWithPrivateKeysKeptPrivate)
{
    // rfind at position 0 returning 0 means the file starts with the PEM certificate header.
    for (auto const& file : {pki->caFile, pki->untrustedCaFile, pki->server.certificateFile})
        EXPECT_EQ(fixtures::readFile(file).rfind("-----BEGIN CERTIFICATE-----", 0), 0u) << file;
    EXPECT_EQ(fixtures::readFile(pki->server.privateKeyFile), pki->server.privateKeyPem);
    for (auto const* certificate : {&pki->server, &pki->untrustedServer, &pki->expiredServer, &pki->wrongHostServer}) {
        struct stat info {};
        ASSERT_EQ(::stat(certificate->privateKeyFile.c_str(), &info), 0);
        // Masked to the permission bits, each private key file must be 0600: owner read and write
        // only.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << certificate->privateKeyFile;
    }
}

TEST_F(TlsTest, OnlyACertificateOfTheTrustedCaForTheRightHostIsAccepted)
{
    struct Case {
        char const* name;
        backend::ServerCertificate const* certificate;
        std::filesystem::path caFile;
        std::string verifyHost;
        bool accepted;
    };
    // Each case gets its own server with one certificate. verifyHost is both the name checked
    // against the certificate and, when it is a name, the SNI, so the wrong-host certificate
    // passes only when asked by the name it carries. An empty caFile loads no trust and must fail.
    std::vector<Case> const cases = {
        {"trusted CA, by address", &pki->server, pki->caFile, "127.0.0.1", true},
        {"trusted CA, by name", &pki->server, pki->caFile, "localhost", true},
        {"the other CA's certificate", &pki->untrustedServer, pki->caFile, "127.0.0.1", false},
        {"the other CA, when trusted instead", &pki->untrustedServer, pki->untrustedCaFile, "127.0.0.1", true},
        {"expired", &pki->expiredServer, pki->caFile, "127.0.0.1", false},
        {"for another host", &pki->wrongHostServer, pki->caFile, "127.0.0.1", false},
        {"for another host, asked by its name", &pki->wrongHostServer, pki->caFile, "wrong-host.invalid", true},
        {"no CA trusted", &pki->server, "", "127.0.0.1", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per case, so requests recorded in one case do not count in the next.
        backend::Server server({.tls = *c.certificate});
        ASSERT_TRUE(server.start());
        server.route("GET", "/secure", Reply::text(200, "secret"));
        auto response = client::fetch(
            {.port = server.tlsPort(), .tls = true, .caFile = c.caFile, .verifyHost = c.verifyHost}, {.target = "/secure"});
        if (c.accepted) {
            EXPECT_EQ(response.error, "");
            EXPECT_EQ(response.body, "secret");
            auto seen = server.requests().waitFor(backend::pathIs("/secure"));
            ASSERT_TRUE(seen);
            EXPECT_TRUE(seen->tls);
        } else {
            // The refusal shows in the handshake error text, and the server logs no request
            // because the connection never got past TLS.
            EXPECT_NE(response.error.find("certificate verify failed"), std::string::npos) << response.error;
            EXPECT_EQ(server.requests().size(), 0u);
        }
    }
}

TEST_F(TlsTest, PlainAndTlsListenersServeTheSameRoutes)
{
    backend::Server server({.tls = pki->server});
    ASSERT_TRUE(server.start());
    ASSERT_NE(server.port(), server.tlsPort());
    server.route("GET", "/both", [](backend::Request const& request) {
        return Reply::text(200, request.tls ? "tls" : "plain");
    });
    EXPECT_EQ(client::fetch({.port = server.port()}, {.target = "/both"}).body, "plain");
    EXPECT_EQ(client::fetch({.port = server.tlsPort(), .tls = true, .caFile = pki->caFile}, {.target = "/both"}).body,
              "tls");
    EXPECT_EQ(server.tlsUrl("/both"), "https://127.0.0.1:" + std::to_string(server.tlsPort()) + "/both");
    EXPECT_EQ(server.wssUrl("/ws"), "wss://127.0.0.1:" + std::to_string(server.tlsPort()) + "/ws");
}

TEST_F(TlsTest, AHungTlsRequestEndsWhenTheServerStops)
{
    backend::Server server({.tls = pki->server});
    ASSERT_TRUE(server.start());
    server.route("GET", "/hang", Reply::hangForever());
    // fetch blocks until the exchange ends, so it runs on another thread while the test stops the
    // server.
    auto pending = std::async(std::launch::async, [&] {
        return client::fetch({.port = server.tlsPort(), .tls = true, .caFile = pki->caFile}, {.target = "/hang"});
    });
    // Waits until the server holds the request, so the stop cuts off an exchange already in
    // progress.
    ASSERT_TRUE(server.requests().waitFor(backend::pathIs("/hang")));
    server.stop();
    auto response = pending.get();
    EXPECT_NE(response.error, "");
    // The server's stop ended the request, not the client's own time-out.
    EXPECT_FALSE(response.timedOut);
}

TEST(TestCa, AServerWithoutAUsableCertificateDoesNotStart)
{
    // The PEM cannot be parsed, so start must fail instead of serving.
    backend::Server server({.tls = backend::ServerCertificate{.certificatePem = "not a certificate"}});
    EXPECT_FALSE(server.start());
}

} // namespace
