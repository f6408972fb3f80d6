// Proxy auto-configuration scripts: the answer's form, the helpers, and the
// ways a script fails.
#include "qtplatform/proxy_auto_config.h"

#include <gtest/gtest.h>

#include "backend/server.h"

namespace {

using namespace std::chrono_literals;
using pac::Outcome;
using pac::Proxy;
using Kind = Proxy::Kind;

// Each answer is split on ';', its elements are trimmed and empty ones skipped, and keywords are
// matched without regard to case. PROXY and HTTP give Http, SOCKS4 and SOCKS5 both give Socks, and
// an unknown keyword such as QUIC gives Other but keeps its host and port.
TEST(PacAnswer, ElementsInOrder)
{
    struct Case {
        const char* answer;
        std::vector<Proxy> expected;
    };
    // A bracketed IPv6 address loses its brackets and keeps its port, while an unbracketed one is
    // taken whole as the host. An out-of-range (99999) or non-numeric (x1) port is dropped but the
    // host stays. A bare keyword has neither, and an empty answer gives an empty list.
    const Case cases[] = {
        {"PROXY web.proxy:3128; DIRECT", {{Kind::Http, "web.proxy", 3128}, {Kind::Direct}}},
        {"  proxy a:1 ;;  SOCKS5 s:1080;https h:443 ; SOCKS4 t:9",
         {{Kind::Http, "a", 1}, {Kind::Socks, "s", 1080}, {Kind::Https, "h", 443}, {Kind::Socks, "t", 9}}},
        {"HTTP only-host", {{Kind::Http, "only-host", std::nullopt}}},
        {"PROXY [2001:db8::1]:8080; PROXY 2001:db8::2",
         {{Kind::Http, "2001:db8::1", 8080}, {Kind::Http, "2001:db8::2", std::nullopt}}},
        {"PROXY p:99999; PROXY q:x1", {{Kind::Http, "p", std::nullopt}, {Kind::Http, "q", std::nullopt}}},
        {"PROXY", {{Kind::Http, std::nullopt, std::nullopt}}},
        {"QUIC q:443", {{Kind::Other, "q", 443}}},
        {"", {}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(pac::parseAnswer(c.answer), c.expected) << c.answer;
}

// Runs FindProxyForURL around one expression and gives its text.
std::string valueOf(std::string const& expression, std::string const& prelude = "")
{
    // The expression's text becomes the host of a single 'PROXY text:1' element and comes back
    // through parseAnswer, so it must hold no ';' and no ':'. The prelude goes before the function
    // so that a test can replace helpers such as the clock.
    const auto outcome = pac::evaluate(prelude + "function FindProxyForURL(url, host) { return 'PROXY ' + String("
                                           + expression + ") + ':1'; }",
                                       "http://www.example.com/path?q=1");
    // A script failure, or text that split into more than one element, returns the error so that
    // the failed comparison shows why.
    if (outcome.status != Outcome::Status::Answered || outcome.proxies.size() != 1)
        return "failed: " + outcome.error;
    return outcome.proxies[0].host.value_or("");
}

TEST(PacHelpers, NamesAndAddresses)
{
    struct Case {
        const char* expression;
        const char* expected;
    };
    // The url case swaps its only ':' for '_' so that the text still parses as host and port.
    // dnsDomainIs ignores case, localHostOrDomainIs accepts an unqualified name that matches the
    // first label, and dnsDomainLevels counts dots. In shExpMatch only '*' and '?' are wildcards,
    // so '.' and parentheses match themselves.
    const Case cases[] = {
        {"url.replace(':', '_') + '|' + host", "http_//www.example.com/path?q=1|www.example.com"},
        {"isPlainHostName('www') + '/' + isPlainHostName('www.example.com')", "true/false"},
        {"dnsDomainIs('www.Example.com', '.example.com') + '/' + dnsDomainIs('www.example.org', '.example.com')",
         "true/false"},
        {"localHostOrDomainIs('www', 'www.example.com') + '/' + localHostOrDomainIs('www.example.com', "
         "'www.example.com') + '/' + localHostOrDomainIs('www.other.com', 'www.example.com')",
         "true/true/false"},
        {"dnsDomainLevels('www') + '/' + dnsDomainLevels('a.b.c')", "0/2"},
        {"shExpMatch('http://a.example.com/x', '*.example.com/*') + '/' + shExpMatch('a.example.com', "
         "'?.example.com') + '/' + shExpMatch('axexample.com', 'a.example.com') + '/' + shExpMatch('a(b)', 'a(?)')",
         "true/true/false/true"},
        {"convert_addr('10.1.2.3')", "167838211"},
        {"isInNet('10.1.2.3', '10.0.0.0', '255.0.0.0') + '/' + isInNet('11.1.2.3', '10.0.0.0', '255.0.0.0') + '/' "
         "+ isInNet('192.168.1.200', '192.168.1.128', '255.255.255.128')",
         "true/false/true"},
        {"dnsResolve('127.0.0.1') + '/' + dnsResolve('localhost') + '/' + isResolvable('localhost')",
         "127.0.0.1/127.0.0.1/true"},
        {"dnsResolve('no-such-host.invalid') + '/' + isResolvable('no-such-host.invalid') + '/' + "
         "isInNet('no-such-host.invalid', '0.0.0.0', '0.0.0.0')",
         "null/false/false"},
        {"/^\\d+\\.\\d+\\.\\d+\\.\\d+$/.test(myIpAddress())", "true"},
        {"typeof alert('x')", "undefined"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(valueOf(c.expression), c.expected) << c.expression;
}

// The clock prelude replaces __pacNow, which the day, date and time helpers read, with a fixed
// moment, so the results do not depend on when the test runs.
TEST(PacHelpers, DaysDatesAndTimes)
{
    // Wednesday 15 May 2024, 10:30:15 local time.
    const std::string clock = "__pacNow = function () { return new Date(2024, 4, 15, 10, 30, 15); };";
    struct Case {
        const char* expression;
        bool expected;
    };
    // timeRange(9, 10) holds because the end hour counts whole, so 10:30 is inside. timeRange(10,
    // 30, 16, 10, 30, 20) fails because 10:30:15 comes before its start. dateRange('NOV', 'FEB')
    // wraps past the new year but leaves May out. Three arguments to timeRange give false rather
    // than an error.
    const Case cases[] = {
        {"weekdayRange('WED')", true},
        {"weekdayRange('MON', 'FRI')", true},
        {"weekdayRange('SAT', 'TUE')", false},
        {"weekdayRange('FRI', 'THU')", true}, // wraps around the week
        {"weekdayRange('XYZ')", false},
        {"dateRange(15)", true},
        {"dateRange('MAY')", true},
        {"dateRange(2023)", false},
        {"dateRange(1, 14)", false},
        {"dateRange('APR', 'JUN')", true},
        {"dateRange('NOV', 'FEB')", false},
        {"dateRange(2020, 2024)", true},
        {"dateRange(1, 'MAY', 15, 'MAY')", true},
        {"dateRange(20, 'DEC', 20, 'MAY')", true}, // across the turn of the year
        {"dateRange('MAY', 2023, 'APR', 2024)", false},
        {"dateRange(1, 'JAN', 2024, 15, 'MAY', 2024)", true},
        {"dateRange(16, 'MAY', 2024, 1, 'JAN', 2025)", false},
        {"dateRange(1, 'MAY', 'JUN', 2)", false}, // the ends name different fields
        {"timeRange(10)", true},
        {"timeRange(9, 10)", true},
        {"timeRange(11, 17)", false},
        {"timeRange(22, 11)", true}, // across midnight
        {"timeRange(10, 30, 10, 31)", true},
        {"timeRange(10, 31, 11, 0)", false},
        {"timeRange(10, 30, 16, 10, 30, 20)", false},
        {"timeRange(10, 30, 0, 10, 30, 15)", true},
        {"timeRange(1, 2, 3)", false},
    };
    // The helpers return booleans, which String() turns into 'true' or 'false'.
    for (auto const& c : cases)
        EXPECT_EQ(valueOf(c.expression, clock), c.expected ? "true" : "false") << c.expression;
}

// An empty expected error matches any text, because find of an empty string always succeeds, so
// the Unreadable cases check only the status. The script's global has no readFile, so that call
// throws a ReferenceError and fails instead of returning.
TEST(PacScript, FailuresAreReported)
{
    struct Case {
        const char* script;
        Outcome::Status status;
        const char* error;
    };
    const Case cases[] = {
        {"function FindProxyForURL(url, host) {", Outcome::Status::Failed, "Uncaught exception at line 1: SyntaxError"},
        {"var x = 1;", Outcome::Status::Failed, "The script defines no function FindProxyForURL"},
        {"function FindProxyForURL(url, host) {\n throw new Error('no'); }", Outcome::Status::Failed,
         "Uncaught exception at line 2: Error: no"},
        {"function FindProxyForURL(url, host) { return 42; }", Outcome::Status::Unreadable, ""},
        {"function FindProxyForURL(url, host) { return undefined; }", Outcome::Status::Unreadable, ""},
        {"function FindProxyForURL(url, host) { return readFile('/etc/passwd'); }", Outcome::Status::Failed,
         "ReferenceError"},
    };
    for (auto const& c : cases) {
        const auto outcome = pac::evaluate(c.script, "http://x.example/");
        EXPECT_EQ(outcome.status, c.status) << c.script;
        EXPECT_NE(outcome.error.find(c.error), std::string::npos) << c.script << ": " << outcome.error;
        EXPECT_TRUE(outcome.proxies.empty());
    }
}

// The first script loops at top level, before any function is defined, and the second loops inside
// the call. Both must be cut off at the 300 ms limit, and the 2 s bound checks that the loop is
// stopped rather than waited out.
TEST(PacScript, AScriptThatNeverAnswersFailsWithinTheLimit)
{
    for (const char* script : {"while (true) {}", "function FindProxyForURL(url, host) { for (;;) {} }"}) {
        const auto start = std::chrono::steady_clock::now();
        const auto outcome = pac::evaluate(script, "http://x.example/", "PAC script", 300ms);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(outcome.status, Outcome::Status::Failed) << script;
        EXPECT_EQ(outcome.error, "The proxy auto-configuration script did not answer within 300 ms");
        EXPECT_LT(took, 2s) << script;
    }
}

class PacFetchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_.route("GET", "/proxy.pac",
                      backend::Reply::text(200, "function FindProxyForURL(url, host) {"
                                                " return host == 'www.example.com' ? 'PROXY p:1; DIRECT' : 'DIRECT'; }",
                                           "application/x-ns-proxy-autoconfig"));
        server_.route("GET", "/slow.pac", backend::Reply::hangForever());
        ASSERT_TRUE(server_.start());
    }

    backend::Server server_;
};

TEST_F(PacFetchTest, TheScriptIsFetchedAndAsked)
{
    const auto outcome = pac::run(server_.url("/proxy.pac"), "https://www.example.com/a");
    ASSERT_EQ(outcome.status, Outcome::Status::Answered) << outcome.error;
    EXPECT_EQ(outcome.proxies, (std::vector<Proxy>{{Kind::Http, "p", 1}, {Kind::Direct}}));
    // A one-element list holding a default Proxy is what the DIRECT answer is compared with.
    EXPECT_EQ(pac::run(server_.url("/proxy.pac"), "https://other.example/").proxies, std::vector<Proxy>{{}});
}

TEST_F(PacFetchTest, FetchFailuresAreReported)
{
    struct Case {
        std::string scriptUrl;
        std::string url;
        const char* error;
    };
    // A 404 and a refused connection carry the transport's own text. An empty or unparseable
    // script URL, and a target URL that holds a space, are refused before anything runs.
    const Case cases[] = {
        {server_.url("/missing.pac"), "http://x/", "Not Found"},
        {"http://127.0.0.1:1/proxy.pac", "http://x/", "Connection refused"},
        {"", "http://x/", "The script's URL is not valid"},
        {"not a url", "http://x/", "The script's URL is not valid"},
        {server_.url("/proxy.pac"), "http://bad host/", "The URL is not valid"},
    };
    for (auto const& c : cases) {
        const auto outcome = pac::run(c.scriptUrl, c.url, 5s);
        EXPECT_EQ(outcome.status, Outcome::Status::Failed) << c.scriptUrl;
        EXPECT_NE(outcome.error.find(c.error), std::string::npos) << c.scriptUrl << ": " << outcome.error;
    }
}

TEST_F(PacFetchTest, AServerThatNeverAnswersFailsWithinTheLimit)
{
    const auto start = std::chrono::steady_clock::now();
    // The fetch falls under the same limit as the script, so a server that hangs is reported with
    // the same message as a script that hangs.
    const auto outcome = pac::run(server_.url("/slow.pac"), "http://x/", 300ms);
    EXPECT_EQ(outcome.status, Outcome::Status::Failed);
    EXPECT_EQ(outcome.error, "The proxy auto-configuration script did not answer within 300 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

} // namespace
