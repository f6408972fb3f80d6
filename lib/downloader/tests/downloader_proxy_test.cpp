// The downloader behind a proxy auto-configuration script whose first proxy
// refuses every connection (nginx serving the pages over HTTP and HTTPS,
// tinyproxy as the proxy that works): downloads and requests go on through
// the next entry of the answer.

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "common/logging/ilogger.h"
#include "downloader/downloader.h"
#include "network_client_test.h"
#include "servers/proxy_network.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class DownloaderProxyTest : public NetworkClientTest {
protected:
    void SetUp() override
    {
        NetworkClientTest::SetUp();
        if (auto const why = network.failure(); !why.empty())
            GTEST_SKIP() << why;
    }

    ~DownloaderProxyTest() override { downloader.reset(); }

    servers::ProxyNetwork network{
        sharedPki() ? std::optional(servers::Nginx::Tls{sharedPki()->server.certificateFile,
                                                        sharedPki()->server.privateKeyFile})
                    : std::nullopt};
    std::unique_ptr<common::IDownloader> downloader = common::IDownloader::create(
        *platform, scheduler->getTaskQueue("Downloader"), common::ILogger::create("Downloader"));
};

} // namespace

TEST_F(DownloaderProxyTest, ARefusingProxyGivesWayToTheNextEntryOfTheAnswer)
{
    network.answer("url.indexOf('/second/') >= 0 ? down + '; ' + proxy : down + '; DIRECT'");
    struct Case {
        const char* path;
        bool https;
        bool throughProxy;
    };
    Case const cases[] = {
        {"/fallback/1", false, false},
        // Over HTTPS the network library reports the refusal of the proxy,
        // which was to open a tunnel, as an unknown network error.
        {"/fallback/2", true, false},
        {"/second/1", true, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.https ? "https " : "http ") + c.path);
        auto const url = c.https ? network.securePageUrl(c.path) : network.pageUrl(c.path);
        auto const forwardedBefore = network.proxy.requests().size();

        std::optional<bool> downloaded;
        fs::path written;
        downloader->download(url, root / "downloads" / (c.path + 1), [&](bool success, fs::path const& path) {
            downloaded = success;
            written = path;
        });
        std::optional<bool> got;
        std::string body;
        downloader->get(url, [&](bool success, std::string const& text) {
            got = success;
            body = text;
        }, 0);
        ASSERT_TRUE(runUntil([&] { return downloaded && got; }, 60s));

        EXPECT_TRUE(*downloaded);
        EXPECT_TRUE(*got);
        // nginx echoes a Via header, which only a plain request through the proxy has.
        EXPECT_EQ(body, "via=");
        if (*downloaded) {
            EXPECT_EQ(fixtures::readFile(written), "via=");
        }
        EXPECT_EQ(network.proxy.requests().size() > forwardedBefore, c.throughProxy)
            << network.proxy.log();
    }
}
