// Which proxy the logger's uploads take.
#include <QNetworkProxy>
#include <QUrl>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "network_proxy_factory.h"

namespace {

// The proxy is taken from https_proxy while NoProxyEnv is in place; the factory must still send
// loopback hosts direct.
TEST(NetworkProxyFactory, TheLocalHostGoesDirectAndEveryOtherHostThroughTheSystemsProxy)
{
    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv("HELMORA_ROOT", root.path().string());
    fixtures::NoProxyEnv noProxy;
    fixtures::ScopedEnv proxy("https_proxy", "http://proxy.example:3128");
    loggerprocess::NetworkProxyFactory factory;

    struct Case {
        const char* url;
        QNetworkProxy::ProxyType type;
        QString host;
    };
    Case const cases[] = {
        {"https://127.0.0.1:8443/api/sendEventsV2", QNetworkProxy::NoProxy, ""},
        {"https://localhost/api", QNetworkProxy::NoProxy, ""},
        {"https://LocalHost/api", QNetworkProxy::NoProxy, ""},
        {"https://monitoring.example/api/sendEventsV2", QNetworkProxy::HttpProxy, "proxy.example"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        auto const proxies = factory.queryProxy(QNetworkProxyQuery(QUrl(c.url)));
        // Exactly one proxy per query.
        ASSERT_EQ(proxies.size(), 1);
        EXPECT_EQ(proxies.front().type(), c.type);
        EXPECT_EQ(proxies.front().hostName(), c.host);
    }
}

} // namespace
