// The collector's uploads through real proxies (tinyproxy, and a proxy
// auto-configuration script served by nginx): what fails during an outage is
// kept, bounded, until it goes out or into the cache files, and a proxy that
// cannot be reached gives way to the next entry of the script's answer, for
// the ingestion service over HTTP and for nginx over HTTPS.

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkProxyFactory>

#include "collector_fixture.h"
#include "file_cache_handler.h"
#include "servers/proxy_network.h"
#include "shared_pki.h"

namespace {

using namespace loggertest;
using loggerprocess::FileCacheHandler;
using loggerprocess::LogCollector;

// The Qt log lines of one category while it lives.
class CategoryLines {
public:
    explicit CategoryLines(const char* category) : category_(category)
    {
        current_ = this;
        previous_ = qInstallMessageHandler([](QtMsgType, QMessageLogContext const& context, QString const& text) {
            if (current_ && context.category && current_->category_ == context.category)
                current_->lines_.push_back(text.toStdString());
        });
    }
    ~CategoryLines()
    {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }

    std::size_t countContaining(std::string const& part) const
    {
        return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](std::string const& line) {
            return line.find(part) != std::string::npos;
        }));
    }

private:
    static inline CategoryLines* current_ = nullptr;
    std::string category_;
    std::vector<std::string> lines_;
    QtMessageHandler previous_ = nullptr;
};

class CollectorOutageTest : public CollectorTest {
protected:
    void SetUp() override
    {
        if (auto const why = network.failure(); !why.empty())
            GTEST_SKIP() << why;
        if (!lockedProxy.started())
            GTEST_SKIP() << lockedProxy.failure();
    }

    // The ingestion endpoint under a name that goes through proxies.
    std::string url() const { return "http://0.0.0.0:" + std::to_string(server.port()); }

    LogCollector& collectorThrough(std::vector<std::string> tokens = {})
    {
        auto timings = fastTimings();
        timings.resend = 300ms;
        timings.resendLimit = 600ms;
        tokens.insert(tokens.begin(), {"-MonitoringUrl", url()});
        return makeCollector(tokens, timings);
    }

    void addEvents(LogCollector& target, int first, int last)
    {
        for (int i = first; i <= last; ++i)
            target.addLog(event("event " + std::to_string(i)));
    }

    static std::vector<std::string> numbered(int first, int last)
    {
        std::vector<std::string> messages;
        for (int i = first; i <= last; ++i)
            messages.push_back("event " + std::to_string(i));
        return messages;
    }

    // The uploaded event messages, without the health checks', sorted.
    std::vector<std::string> uploadedEvents() const
    {
        std::vector<std::string> events;
        for (auto const& message : uploadedMessages())
            if (message.starts_with("event "))
                events.push_back(message);
        std::sort(events.begin(), events.end());
        return events;
    }

    // The event messages in the cache files, sorted.
    std::vector<std::string> cachedEvents() const
    {
        std::vector<std::string> events;
        for (auto const& file : cacheFiles())
            for (auto const& [record, retries] :
                 FileCacheHandler::decode(QByteArray::fromStdString(fixtures::readFile(file)), "test"))
                for (auto const& item : record.object().value("events").toArray())
                    events.push_back(item.toObject().value("message").toString().toStdString());
        std::sort(events.begin(), events.end());
        return events;
    }

    // The system's proxy is tinyproxy wanting alice's credentials; the
    // stored ones are wrong.
    void wrongPassword()
    {
        servers::ProxyNetwork::useManualProxy(lockedProxy.port());
        proxyCredentials.change(L"alice", L"wrong");
    }

    static std::vector<std::string> sorted(std::vector<std::string> list)
    {
        std::sort(list.begin(), list.end());
        return list;
    }

    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", dir.path().string()};
    fixtures::NoProxyEnv noProxies;
    servers::ProxyNetwork network{
        sharedPki() ? std::optional(servers::Nginx::Tls{sharedPki()->server.certificateFile,
                                                        sharedPki()->server.privateKeyFile})
                    : std::nullopt};
    servers::Tinyproxy lockedProxy{{.user = "alice", .password = "s3cret"}};
};

} // namespace

TEST_F(CollectorOutageTest, UploadsThatFailWhileTheProxyRefusesGoOutOnceItLetsThemThrough)
{
    wrongPassword();
    auto& logs = collectorThrough();
    addEvents(logs, 1, 15); // three uploads at once, all refused
    ASSERT_TRUE(runUntil([&] { return logs.inFlightCount() == 0 && logs.healthStateChecking(); }));
    // tinyproxy answers wrong credentials with 401.
    EXPECT_EQ(failures, std::vector<QString>{"LoggerProcess Query Error Occured, error: AuthenticationRequiredError"});
    EXPECT_EQ(logs.pendingCount(), 3u) << "every refused upload is kept";
    addEvents(logs, 16, 20); // during the outage: kept as well
    EXPECT_TRUE(uploadedEvents().empty());

    proxyCredentials.change(L"alice", L"s3cret");
    ASSERT_TRUE(runUntil([&] { return uploadedEvents().size() >= 20; }, 30s)) << uploadedEvents().size();
    EXPECT_EQ(uploadedEvents(), sorted(numbered(1, 20)));
    EXPECT_FALSE(logs.healthStateChecking());
}

TEST_F(CollectorOutageTest, AtTheEndWhatFailedDuringTheOutageGoesIntoTheCacheFiles)
{
    wrongPassword();
    auto& logs = collectorThrough();
    addEvents(logs, 1, 15);
    ASSERT_TRUE(runUntil([&] { return logs.inFlightCount() == 0 && logs.healthStateChecking(); }));
    addEvents(logs, 16, 22);

    logs.flushAndExit();
    ASSERT_TRUE(runUntil([&] { return finishedCount == 1; }));
    EXPECT_EQ(cachedEvents(), sorted(numbered(1, 22)));
    EXPECT_TRUE(uploadedEvents().empty());
}

TEST_F(CollectorOutageTest, BeyondItsBoundThePendingListDropsItsOldestRecordsWithOneLine)
{
    wrongPassword();
    auto& logs = collectorThrough();
    CategoryLines lines("LogCollector");
    addEvents(logs, 1, 5); // the first failure starts the health checks
    ASSERT_TRUE(runUntil([&] { return logs.inFlightCount() == 0 && logs.healthStateChecking(); }));
    addEvents(logs, 6, 5 * 60); // 59 more records, queued
    EXPECT_EQ(logs.pendingCount(), 51u);
    EXPECT_EQ(lines.countContaining("oldest pending"), 0u) << "said once, when the outage ends";

    logs.flushAndExit();
    ASSERT_TRUE(runUntil([&] { return finishedCount == 1; }));
    // The 9 oldest records (45 events) are gone; the newest stay.
    EXPECT_EQ(cachedEvents(), sorted(numbered(46, 300)));
    EXPECT_EQ(lines.countContaining("dropped the 9 oldest pending request(s)"), 1u);
}

TEST_F(CollectorOutageTest, BeyondItsBoundTheLoggersOwnLinesLeaveBeforeAnyEventOfItsClients)
{
    wrongPassword();
    auto& logs = collectorThrough();
    CategoryLines lines("LogCollector");
    addEvents(logs, 1, 5);
    ASSERT_TRUE(runUntil([&] { return logs.inFlightCount() == 0 && logs.healthStateChecking(); }));
    // The outage's own lines, far more than the list holds, with a client's
    // event now and then.
    int own = 0;
    for (int client = 6; client <= 11; ++client) {
        for (int i = 0; i < 60; ++i)
            logs.addLog(event("own " + std::to_string(++own), LogCollector::kOwnApplication));
        addEvents(logs, client, client);
    }
    EXPECT_LE(logs.pendingCount(), 51u);

    logs.flushAndExit();
    ASSERT_TRUE(runUntil([&] { return finishedCount == 1; }));
    auto cached = cachedEvents();
    std::erase_if(cached, [](std::string const& message) { return !message.starts_with("event "); });
    EXPECT_EQ(cached, sorted(numbered(1, 11)));
    EXPECT_EQ(lines.countContaining("oldest pending"), 0u) << "no client's record was dropped";
    EXPECT_EQ(lines.countContaining("of the logger's own lines to its log file"), 1u);
}

TEST_F(CollectorOutageTest, AProxyThatCannotBeReachedGivesWayToTheNextEntryOfTheScriptsAnswer)
{
    struct Case {
        const char* answer;
        bool https; // to nginx, whose every page answers 200
        bool throughProxy;
    };
    Case const cases[] = {
        {"down + '; DIRECT'", false, false},
        {"down + '; ' + proxy", false, true},
        {"'DIRECT'", false, false},
        // Over HTTPS the network library reports the refusing proxy as an
        // unknown network error.
        {"down + '; DIRECT'", true, false},
        {"down + '; ' + proxy", true, true},
    };
    // The uploads each endpoint answered.
    auto const arrived = [&] {
        auto const lines = network.web.requests();
        return ingestion.uploads().size() +
               static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](std::string const& line) {
                   return line.starts_with(std::string("POST /") + LogCollector::kSendEventsPath + " 200 ");
               }));
    };
    int batch = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.https ? "https: " : "http: ") + c.answer);
        network.answer(c.answer);
        failures.clear();
        auto const forwardedBefore = network.proxy.requests().size();
        auto const arrivedBefore = arrived();
        auto& logs = c.https ? collectorThrough({"-MonitoringUrl", network.securePageUrl("")}) : collectorThrough();
        addEvents(logs, batch * 5 + 1, batch * 5 + 5);
        ++batch;
        ASSERT_TRUE(runUntil([&] { return arrived() > arrivedBefore; }, 30s));
        EXPECT_TRUE(failures.empty()) << failures.front().toStdString();
        EXPECT_EQ(network.proxy.requests().size() > forwardedBefore, c.throughProxy) << network.proxy.log();
    }
    EXPECT_EQ(uploadedEvents(), sorted(numbered(1, 15))) << "the ingestion service got every event sent to it";
}
