// HTTP queries through the proxies a proxy auto-configuration script names,
// served by nginx over HTTP and HTTPS, with tinyproxy as the proxy: the
// entries of each answer in order, DIRECT among them.

#include "platform_fixture.h"
#include "servers/proxy_network.h"

using namespace std::chrono_literals;

namespace {

class HttpProxyScriptTest : public PlatformTest {
protected:
    void SetUp() override
    {
        ASSERT_NE(sharedPki(), nullptr);
        if (auto const why = network.failure(); !why.empty())
            GTEST_SKIP() << why;
    }

    servers::ProxyNetwork network{
        sharedPki() ? std::optional(servers::Nginx::Tls{sharedPki()->server.certificateFile,
                                                        sharedPki()->server.privateKeyFile})
                    : std::nullopt};
};

} // namespace

TEST_F(HttpProxyScriptTest, EachRequestTakesTheFirstEntryOfItsAnswerThatCanBeReached)
{
    network.answer("url.indexOf('/direct/') >= 0 ? 'DIRECT'"
                   " : url.indexOf('/fallback/') >= 0 ? down + '; DIRECT'"
                   " : url.indexOf('/second/') >= 0 ? down + '; ' + proxy"
                   " : url.indexOf('/down/') >= 0 ? down"
                   " : proxy");
    struct Case {
        const char* path;
        bool https;
        std::vector<std::string> events;
        bool throughProxy;
    };
    // In this order: each request after one that went another way.
    Case const cases[] = {
        {"/proxied/1", false, {"finished true"}, true},
        {"/direct/1", false, {"finished true"}, false},
        {"/proxied/2", false, {"finished true"}, true},
        {"/fallback/1", false, {"finished true"}, false},
        {"/second/1", false, {"finished true"}, true},
        // Through a proxy that refuses, a plain request fails as if the server did.
        {"/down/1", false, {"error ConnectionRefusedError", "finished false"}, false},
        {"/direct/2", false, {"finished true"}, false},
        // Over HTTPS the proxy is to open a tunnel; its refusal is an unknown
        // network error to the network library, and passed over all the same.
        {"/fallback/2", true, {"finished true"}, false},
        {"/second/2", true, {"finished true"}, true},
        {"/fallback/3", true, {"finished true"}, false},
        {"/down/2", true, {"error UnknownNetworkError", "finished false"}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.https ? "https " : "http ") + c.path);
        auto const forwardedBefore = network.proxy.requests().size();
        Outcome outcome;
        auto query = newQuery(c.https ? network.securePageUrl(c.path) : network.pageUrl(c.path), outcome);
        query->execute();
        ASSERT_TRUE(runUntilFinished(outcome, 30s));
        EXPECT_EQ(outcome.events, c.events);
        if (outcome.success == true) {
            // nginx echoes the Via header a proxy adds to a plain request;
            // an HTTPS request goes through the proxy's tunnel untouched.
            EXPECT_EQ(query->getStringResponse() != "via=", c.throughProxy && !c.https) << query->getStringResponse();
        }
        auto const forwarded = network.proxy.requests();
        bool const proxied = std::any_of(forwarded.begin() + static_cast<std::ptrdiff_t>(forwardedBefore),
                                         forwarded.end(), [&](std::string const& line) {
                                             return line.find(c.https ? "CONNECT 0.0.0.0:" : c.path) != std::string::npos;
                                         });
        EXPECT_EQ(proxied, c.throughProxy) << network.proxy.log();
    }
}
