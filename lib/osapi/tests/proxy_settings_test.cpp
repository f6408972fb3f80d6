#include "osapi/proxy_settings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace {

using osapi::ProxyServerSetting;
using osapi::SystemProxySettings;

class ProxySettingsTest : public ::testing::Test {
protected:
    void writeSettings(std::string const& text)
    {
        std::filesystem::create_directories(osapi::systemProxySettingsPath().parent_path());
        fixtures::writeFile(osapi::systemProxySettingsPath(), text);
    }

    fixtures::TempDir root_;
    fixtures::ScopedEnv rootEnv_{"HELMORA_ROOT", root_.path().string()};
    // The machine's own proxy variables must not leak into the tests.
    fixtures::NoProxyEnv noProxyEnv_;
};

TEST_F(ProxySettingsTest, TheSettingsFileGivesTheSystemKeys)
{
    writeSettings(R"({"HTTPEnable": 1, "HTTPProxy": "web.proxy", "HTTPPort": 3128,
                      "HTTPSEnable": true, "HTTPSProxy": "secure.proxy",
                      "SOCKSEnable": 0, "SOCKSProxy": "socks.proxy", "SOCKSPort": "1080",
                      "ProxyAutoConfigEnable": 1, "ProxyAutoConfigURLString": "http://wpad/wpad.dat",
                      "ExceptionsList": ["*.local"]})");
    fixtures::ScopedEnv ignored("http_proxy", "http://env.proxy:1");
    const auto settings = osapi::systemProxySettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->http, (ProxyServerSetting{true, "web.proxy", 3128}));
    EXPECT_EQ(settings->https, (ProxyServerSetting{true, "secure.proxy", std::nullopt}));
    EXPECT_EQ(settings->socks, (ProxyServerSetting{false, "socks.proxy", std::nullopt})) << "a port text is no port";
    EXPECT_TRUE(settings->autoConfigEnabled);
    EXPECT_EQ(settings->autoConfigUrl, "http://wpad/wpad.dat");
}

TEST_F(ProxySettingsTest, NoSettingsAtAllOrUnreadableOnesGiveNone)
{
    EXPECT_EQ(osapi::systemProxySettings(), std::nullopt);
    for (std::string const& text : {std::string(), std::string("not json"), std::string("[1, 2]"),
                                     std::string(1'000'000, '[')}) {
        writeSettings(text);
        EXPECT_EQ(osapi::systemProxySettings(), std::nullopt) << text.substr(0, 10);
    }
    // A FIFO would hold a reading open until somebody writes to it.
    std::filesystem::remove(osapi::systemProxySettingsPath());
    ASSERT_EQ(::mkfifo(osapi::systemProxySettingsPath().c_str(), 0600), 0);
    EXPECT_EQ(osapi::systemProxySettings(), std::nullopt);
    std::filesystem::remove(osapi::systemProxySettingsPath());
    writeSettings("{}");
    EXPECT_EQ(osapi::systemProxySettings(), SystemProxySettings{});
}

TEST_F(ProxySettingsTest, WithoutTheFileTheEnvironmentSeedsTheSettings)
{
    struct Case {
        std::vector<std::pair<const char*, const char*>> variables;
        ProxyServerSetting http, https, socks;
    };
    const ProxyServerSetting none;
    const Case cases[] = {
        {{{"http_proxy", "http://user:secret@web.proxy:3128/"}}, {true, "web.proxy", 3128}, none, none},
        {{{"HTTP_PROXY", "web.proxy"}}, {true, "web.proxy", 80}, none, none},
        {{{"http_proxy", "http://lower:1"}, {"HTTP_PROXY", "http://upper:2"}}, {true, "lower", 1}, none, none},
        {{{"https_proxy", "https://[2001:db8::1]"}}, none, {true, "2001:db8::1", 443}, none},
        {{{"all_proxy", "socks5h://socks.proxy"}}, none, none, {true, "socks.proxy", 1080}},
        {{{"ALL_PROXY", "http://all:8080"}, {"https_proxy", "http://tls:8443"}},
         {true, "all", 8080},
         {true, "tls", 8443},
         none},
        {{{"http_proxy", "http://:8080"}}, none, none, none},
        {{{"http_proxy", "http://web.proxy:99999"}}, none, none, none},
    };
    for (auto const& c : cases) {
        std::vector<std::unique_ptr<fixtures::ScopedEnv>> set;
        for (auto const& [name, value] : c.variables)
            set.push_back(std::make_unique<fixtures::ScopedEnv>(name, value));
        const auto settings = osapi::systemProxySettings();
        ASSERT_TRUE(settings) << c.variables.front().second;
        EXPECT_EQ(settings->http, c.http) << c.variables.front().second;
        EXPECT_EQ(settings->https, c.https) << c.variables.front().second;
        EXPECT_EQ(settings->socks, c.socks) << c.variables.front().second;
        EXPECT_FALSE(settings->autoConfigEnabled);
    }
}

} // namespace
