// The direct sender's upload to the log-ingestion endpoint of the local backend.
#include <ctime>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "backend/server.h"
#include "common/application/session_id.h"
#include "log-transport/direct_log_sender.h"
#include "common/logging/ilogger.h"
#include "service-runtime/params/params.h"
#include "common/taskscheduler/taskscheduler.h"
#include "logcapture/log_capture.h"
#include "fixtures/temp_dir.h"
#include "map_layer.h"
#include "qtplatform/host_validator.h"
#include "qtplatform/qt_core_platform.h"

using namespace std::chrono_literals;

namespace {

// 2024-03-05 12:34:56.005 UTC.
std::chrono::system_clock::time_point fixedInstant()
{
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 mean March 2024; timegm reads the
    // fields as UTC, so the TZ set by the fixture does not shift this instant.
    std::tm parts{};
    parts.tm_year = 2024 - 1900;
    parts.tm_mon = 2;
    parts.tm_mday = 5;
    parts.tm_hour = 12;
    parts.tm_min = 34;
    parts.tm_sec = 56;
    // The 5 ms become the ".005" fraction in both time fields of the expected body.
    return std::chrono::system_clock::from_time_t(::timegm(&parts)) + 5ms;
}

// A role's network platform in a temporary system root without proxies, the
// local backend, and what the process logs.
class DirectLogSenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::tzset();
        ASSERT_TRUE(server.start());
        // Every upload is answered with status 200, so the sender sees success and the recorded
        // requests are all the test checks.
        server.route("POST", "/api/sendEventsV2", backend::Reply{.status = 200});
        // The values the sender reads: endpoint, API key, host, installation, component
        // (SessionType), session and company.
        auto layer = MapLayer::make(common::IParams::AccessLevel::ReadWrite,
                                    {{"MonitoringUrl", server.url("")},
                                     {"MonitoringApiKey", "k3y-n0t-for-logs"},
                                     {"HostId", "host-1"},
                                     {"InstallationId", "inst-1"},
                                     {"SessionType", "Attended"},
                                     {"SessionId", "s-1"},
                                     {"CompanyId", "c-1"}});
        params.addLayer(std::move(layer), 2, false);
    }
    void TearDown() override
    {
        // Restores the host rules of the process-wide validator, which a case of
        // NothingIsSentWithoutAnAllowedUrl narrows; otherwise a later test would be denied.
        HostValidator::instance().setAllowedHostPatterns({});
        ::tzset();
    }

    std::unique_ptr<common::DirectLogSender> makeSender()
    {
        // The injected clock always returns fixedInstant(), so the time fields of the body are the
        // same on every run.
        return std::make_unique<common::DirectLogSender>(platform.get(), params, [] { return fixedInstant(); });
    }

    // The upload requests the backend has seen, after a while for the last to arrive.
    std::vector<backend::Request> uploads(std::size_t expected)
    {
        server.requests().waitForCount(expected);
        // A wait for zero requests has nothing to wait for, so the pause gives a request sent by
        // mistake time to arrive before the list is read.
        if (expected == 0)
            std::this_thread::sleep_for(300ms);
        return server.requests().all();
    }

    // The body with the thread handle, which differs from run to run, replaced.
    static std::string withoutThread(std::string const& body)
    {
        // The thread handle is written as hex after "0x", e.g. "0x7f3a"; it becomes "<thread>" so
        // the whole body can be compared.
        static const std::regex thread(R"("threadId":"0x[0-9a-f]+")");
        return std::regex_replace(body, thread, R"("threadId":"<thread>")");
    }

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::NoProxyEnv noProxies;
    // The local time zone is two hours east of UTC for these tests.
    fixtures::ScopedEnv timeZone{"TZ", "XYZ-2"};
    fixtures::LogCapture log;
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        std::chrono::milliseconds(10), common::SessionId(), common::ILogger::create("TaskScheduler"));
    // Keeps the scheduler from quitting when the platform's queue goes.
    std::unique_ptr<common::ITaskQueue> testQueue = scheduler->getTaskQueue("Test");
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), nullptr);
    backend::Server server;
    common::Params params;
};

} // namespace

TEST_F(DirectLogSenderTest, TheEventReachesTheEndpointWithTheExactBodyAndHeaders)
{
    auto sender = makeSender();
    // The message holds a JSON-like token, which the expected body shows replaced by "$$$".
    sender->sendLog(R"(Upload failed, token {"sensitive":"abc"} refused)");

    const auto seen = uploads(1);
    ASSERT_EQ(seen.size(), 1u);
    const auto& request = seen.front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/sendEventsV2");
    EXPECT_EQ(request.headers.value("Content-Type"), "application/json");
    EXPECT_EQ(request.headers.value("Authorization"), "API-KEY k3y-n0t-for-logs");
    // "time" is local and "utcTime" UTC: with TZ "XYZ-2" the local zone is UTC+2, so 12:34:56.005
    // UTC appears as 14:34:56.005.
    EXPECT_EQ(withoutThread(request.body),
              R"({"Records":{"installationId":"inst-1","component":"Attended","computerId":"host-1",)"
              R"("sessionId":"s-1","events":[{"time":"2024-03-05T14:34:56.005Z","utcTime":"2024-03-05T12:34:56.005Z",)"
              R"("processId":"0","threadId":"<thread>","level":"error","app":"Service","facility":"FoundationLog",)"
              R"("message":"Upload failed, token $$$ refused","sessionId":"s-1"}],"platform":"mac","companyId":"c-1"}})");

    // The API key may go out only in the Authorization header; no captured log line of any
    // facility may contain it.
    for (auto const& line : log.lines())
        EXPECT_EQ(line.message.find("k3y-n0t-for-logs"), std::string::npos) << line.facility << ": " << line.message;
}

TEST_F(DirectLogSenderTest, SessionAndCompanyAreReadPerMessageUrlAndKeyOnce)
{
    // The key is missing when the sender is made; everything below changes only after, so the body
    // and header show which values are read when.
    params.removeValue("MonitoringApiKey");
    auto sender = makeSender();
    params.setValue("SessionId", "s-2", false);
    params.setValue("CompanyId", "c-2", false);
    // An endpoint nobody listens on: the upload still reaching the test server shows the URL was
    // read when the sender was made.
    params.setValue("MonitoringUrl", "http://127.0.0.1:1", false);
    params.setValue("MonitoringApiKey", "late-key", false);
    sender->sendLog("second");

    const auto seen = uploads(1);
    ASSERT_EQ(seen.size(), 1u);
    const auto& body = seen.front().body;
    EXPECT_NE(body.find(R"("sessionId":"s-2","events")"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("message":"second","sessionId":"s-2"})"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("companyId":"c-2")"), std::string::npos) << body;
    // "API-KEY " followed by nothing; the trailing blank is not part of a
    // header value on the wire.
    EXPECT_EQ(seen.front().headers.value("Authorization"), "API-KEY");
}

TEST_F(DirectLogSenderTest, NothingIsSentWithoutAnAllowedUrl)
{
    struct Case {
        const char* name;
        std::function<void(common::Params&)> setUp;
        const char* logged;
    };
    const Case cases[] = {
        {"empty URL", [](common::Params& p) { p.setValue("MonitoringUrl", "(null)", false); },
         "MonitoringUrl is empty"},
        {"host not allowed",
         [](common::Params&) { HostValidator::instance().setAllowedHostPatterns({"*.example.com"}); },
         "Event sending request has been denied with the following status code: 1"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp(params);
        log.clear();
        makeSender()->sendLog("lost");
        // Each refusal is logged as an error under the sender's facility, not sent.
        EXPECT_TRUE(log.has("DirectFoundationLogSender", "error", c.logged));
        EXPECT_TRUE(uploads(0).empty());
        // Both cases change shared state; resetting the host rules and the URL keeps one case from
        // deciding the next.
        HostValidator::instance().setAllowedHostPatterns({});
        params.setValue("MonitoringUrl", server.url(""), false);
    }
}
