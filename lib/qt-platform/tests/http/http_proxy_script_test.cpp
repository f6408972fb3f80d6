// HTTP queries through the proxies a proxy auto-configuration script names,
// served by nginx, with tinyproxy as the proxy: the entries of each answer in
// order, DIRECT among them.

#include "platform_fixture.h"
#include "servers/proxy_network.h"

using namespace std::chrono_literals;

namespace {

class HttpProxyScriptTest : public PlatformTest {
protected:
    void SetUp() override
    {
        if (auto const why = network.failure(); !why.empty())
            GTEST_SKIP() << why;
    }

    servers::ProxyNetwork network;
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
        std::vector<std::string> events;
        bool throughProxy;
    };
    // In this order: each request after one that went another way.
    Case const cases[] = {
        {"/proxied/1", {"finished true"}, true},
        {"/direct/1", {"finished true"}, false},
        {"/proxied/2", {"finished true"}, true},
        {"/fallback/1", {"finished true"}, false},
        {"/second/1", {"finished true"}, true},
        // Through a proxy that refuses, a plain request fails as if the server did.
        {"/down/1", {"error ConnectionRefusedError", "finished false"}, false},
        {"/direct/2", {"finished true"}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        Outcome outcome;
        auto query = newQuery(network.pageUrl(c.path), outcome);
        query->execute();
        ASSERT_TRUE(runUntilFinished(outcome, 30s));
        EXPECT_EQ(outcome.events, c.events);
        if (outcome.success == true) {
            // nginx echoes the Via header a proxy adds.
            EXPECT_EQ(query->getStringResponse() != "via=", c.throughProxy) << query->getStringResponse();
        }
        auto const forwarded = network.proxy.requests();
        bool const proxied = std::any_of(forwarded.begin(), forwarded.end(), [&](std::string const& line) {
            return line.find(c.path) != std::string::npos;
        });
        EXPECT_EQ(proxied, c.throughProxy) << network.proxy.log();
    }
}
