// The device token handler on a scheduler whose clock the test moves, with a
// wall clock moving in step: unsigned tokens made here, the token file in a
// temporary folder, a delegate that records when it was asked for a token.

#include "unattended/devicetoken/device_token_handler.h"

#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/ilog_manager.h"
#include "fixtures/temp_dir.h"
#include "logcapture/log_capture.h"
#include "map_layer.h"
#include "scheduler_fixture.h"
#include "token_texts.h"

using namespace std::chrono_literals;
using corvale::unattended::DeviceTokenExpirationParam;
using corvale::unattended::DeviceTokenHandler;
using corvale::unattended::TokenTime;
using tokentest::unsignedToken;

namespace {

// The key DeviceTokenExpirationParam reads. Tests store Unix seconds as text, or an empty text for
// no override; the last test shows an empty text parses to no value.
constexpr const char* kOverrideKey = "ExternalModuleTokenExpirationOverrideUnixTimestamp";

// Each request is stamped with the elapsed time from the injected function. Expected times can
// then be written as seconds since the fixture was built. Announced file paths are kept in the
// order they came.
class RecordingDelegate final : public corvale::unattended::IDeviceTokenHandlerDelegate {
public:
    explicit RecordingDelegate(std::function<std::chrono::seconds()> elapsed) : elapsed_(std::move(elapsed)) {}

    void onNewTokenRequest() override { requests.push_back(elapsed_()); }
    void onTokenFileAvailable(std::string const& path) override { available.push_back(path); }

    std::vector<std::chrono::seconds> requests; // time since the test's start
    std::vector<std::string> available;

private:
    std::function<std::chrono::seconds()> elapsed_;
};

class DeviceTokenHandlerTest : public ::testing::Test {
protected:
    // The CustomJson sink is set to trace so that the info and warning entries the tests count
    // reach it.
    DeviceTokenHandlerTest()
    {
        common::ILogManager::getSingletonInstance()->setLevel(common::SinkType::CustomJson, common::LogLevel::trace);
    }
    // Resetting here destroys the handler before any member is torn down. Its tasks, delegate
    // pointer and folder are still alive while it stops.
    ~DeviceTokenHandlerTest() override { handler.reset(); }

    // The wall clock: whole seconds at the start, then moving with the scheduler's clock.
    std::chrono::system_clock::time_point now() const
    {
        // wallStart is floored to whole seconds, so every `exp` computed from now() is an exact
        // integer. For example, after 31 s on the manual clock, now() is wallStart + 31 s.
        return wallStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(clock->now() - clockStart);
    }
    std::chrono::seconds elapsed() const
    {
        // Truncates to whole seconds. The clock is only advanced in whole seconds, so nothing is
        // lost.
        return std::chrono::duration_cast<std::chrono::seconds>(clock->now() - clockStart);
    }
    // Seconds since 1970 at `fromNow` after the current time.
    std::int64_t secondsAt(std::chrono::seconds fromNow) const
    {
        // Example: with wallStart at 1,000,000 s since the epoch, 31 s elapsed and fromNow of 1 h,
        // the result is 1,003,631.
        return std::chrono::duration_cast<std::chrono::seconds>((now() + fromNow).time_since_epoch()).count();
    }
    std::string tokenExpiringIn(std::chrono::seconds fromNow) const
    {
        // `exp` is taken from the fixture's wall clock, the same clock the handler reads through
        // options.now. The token's lifetime therefore runs in step with the manual clock.
        return unsignedToken(R"({"sub":"device-7","exp":)" + std::to_string(secondsAt(fromNow)) + "}");
    }

    // Assigning a new handler builds it first, then destroys the previous one. The delegate is set
    // only after construction, so work done in the constructor cannot reach it.
    void makeHandler()
    {
        DeviceTokenHandler::Options options;
        // The handler reads the fixture's wall clock instead of the system clock, so expiry checks
        // follow clock->advance.
        options.now = [this] { return now(); };
        options.oldTokenFile = oldTokenFile;
        handler = std::make_unique<DeviceTokenHandler>(scheduler->getTaskQueue("DeviceTokenHandler"),
                                                       std::make_unique<DeviceTokenExpirationParam>(params),
                                                       folder.path(), options);
        handler->setDelegate(&delegate);
    }

    // Runs up to five tasks that are due now without moving the clock. The margin covers tasks
    // that queue further tasks due at the same moment.
    void runDue()
    {
        for (int i = 0; i < 5; ++i)
            scheduler->runNextTask({}, false);
    }
    // Lets time pass in steps of a second until the delegate has been asked
    // `requests` times in all, or `limit` passed.
    void passUntilRequests(std::size_t requests, std::chrono::seconds limit)
    {
        // Tasks due at the current time run before the first step. The loop stops as soon as the
        // count is reached, so elapsed() then equals the time of the last request. Example:
        // requests 1, limit 41 s, first request at 31 s: it returns after 31 steps.
        runDue();
        for (auto passed = 0s; delegate.requests.size() < requests && passed < limit; passed += 1s) {
            clock->advance(1s);
            runDue();
        }
    }
    // No request count can reach size_t max, so only `duration` ends the loop.
    void pass(std::chrono::seconds duration) { passUntilRequests(std::numeric_limits<std::size_t>::max(), duration); }

    fixtures::LogCapture log;
    SchedulerFixture schedulerFixture;
    // Declaration order matters here: clock comes before clockStart, folder before both token
    // paths, and handler last, so it is destroyed first.
    std::shared_ptr<common::ManualTaskClock> clock = schedulerFixture.clock;
    std::shared_ptr<common::TaskScheduler> scheduler = schedulerFixture.makeScheduler();
    const std::chrono::steady_clock::time_point clockStart = clock->now();
    const std::chrono::system_clock::time_point wallStart =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    fixtures::TempDir folder;
    const std::filesystem::path tokenFile = folder / "token.txt";
    const std::filesystem::path oldTokenFile = folder / "externalmodules/token.txt";
    MapLayer params{common::IParams::AccessLevel::ReadWrite};
    // The lambda captures `this`. elapsed() uses clock and clockStart, which are both declared
    // above.
    RecordingDelegate delegate{[this] { return elapsed(); }};
    std::unique_ptr<DeviceTokenHandler> handler;
};

TEST_F(DeviceTokenHandlerTest, AtStartAUsableTokenIsRefreshedAnHourBeforeItsExpiryOtherwiseOneIsAskedForAfter31s)
{
    // The token file's content, made when the case starts; none: no file.
    using File = std::function<std::optional<std::string>()>;
    // The content is built lazily because `exp` must be measured from when each case starts, and
    // each case starts later than the one before.
    auto expiringIn = [this](std::chrono::seconds fromNow) -> File {
        return [this, fromNow] { return tokenExpiringIn(fromNow); };
    };
    auto text = [](std::optional<std::string> content) -> File { return [content] { return content; }; };
    struct Case {
        const char* name;
        File file;
        std::optional<std::chrono::seconds> expirationOverride;
        std::chrono::seconds firstRequest;
        bool availableAtOnce;
    };
    // A token needs more than an hour left to be used at once. "2 hours left" is refreshed 1 h in,
    // and exactly "an hour left" is treated like no token. An override replaces the token's `exp`:
    // 3 h ahead refreshes at 2 h, and 30 min or the past asks after 31 s.
    const Case cases[] = {
        {"no file", text(std::nullopt), std::nullopt, 31s, false},
        {"59 minutes left", expiringIn(59min), std::nullopt, 31s, false},
        {"an hour left", expiringIn(1h), std::nullopt, 31s, false},
        {"expired", expiringIn(-10s), std::nullopt, 31s, false},
        {"no exp", text(unsignedToken(R"({"sub":"device-7"})")), std::nullopt, 31s, false},
        {"not a token", text("device-7"), std::nullopt, 31s, false},
        {"2 hours left", expiringIn(2h), std::nullopt, 1h, true},
        {"override 30 minutes ahead", expiringIn(10h), 30min, 31s, false},
        {"override 3 hours ahead", expiringIn(10h), 3h, 2h, true},
        {"override in the past", expiringIn(10h), -1h, 31s, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The content is made once so the same string is written and later compared with
        // getToken().
        const auto file = c.file();
        std::filesystem::remove(tokenFile);
        if (file)
            fixtures::writeFile(tokenFile, *file);
        // An empty text leaves the override unset for cases without one.
        params.setValue(kOverrideKey, c.expirationOverride ? std::to_string(secondsAt(*c.expirationOverride)) : "",
                        false);
        delegate.requests.clear();
        delegate.available.clear();
        // The clock is not reset between cases, so request times are measured from this case's
        // start.
        const auto start = elapsed();
        makeHandler();
        handler->start();
        runDue();
        EXPECT_EQ(delegate.available, c.availableAtOnce ? std::vector<std::string>{tokenFile.string()}
                                                        : std::vector<std::string>{});
        EXPECT_EQ(handler->getToken(), c.availableAtOnce ? file : std::nullopt);

        // The extra 10 s lets a request that comes too late still arrive, so it fails the time
        // check instead of the count.
        passUntilRequests(1, c.firstRequest + 10s);
        ASSERT_EQ(delegate.requests.size(), 1u);
        EXPECT_EQ(delegate.requests[0] - start, c.firstRequest);
        // Destroying the handler cancels its queued tasks, so they cannot add requests to the next
        // case.
        handler.reset();
    }
    EXPECT_GT(log.count("verifiedTokenWithExpirationOverride", "info", "Token expires soon"), 0u);
}

TEST_F(DeviceTokenHandlerTest, WithoutAnAnswerItAsksAgainEvery300sAndForgetsATokenThatExpired)
{
    // Expiry is 80 minutes away, so the one-hour margin puts the refresh at 20 minutes.
    fixtures::writeFile(tokenFile, tokenExpiringIn(1h + 20min));
    makeHandler();
    handler->start();
    runDue();
    ASSERT_TRUE(handler->getToken().has_value());

    // The refresh at 20 minutes, then three more requests as nothing answers.
    passUntilRequests(4, 2h);
    // With no answer, each further request comes 300 s after the previous one.
    EXPECT_EQ(delegate.requests, (std::vector<std::chrono::seconds>{20min, 25min, 30min, 35min}));
    EXPECT_EQ(log.count("DeviceTokenHandler", "warning",
                        "Token response did not arrive in time or it was invalid, requesting again."),
              3u);
    // Still within its "exp", the token is kept.
    EXPECT_TRUE(handler->getToken().has_value());

    // Past its "exp" the next unanswered check drops it.
    passUntilRequests(delegate.requests.size() + 17, 2h);
    EXPECT_GT(elapsed(), 1h + 20min);
    EXPECT_FALSE(handler->getToken().has_value());
}

TEST_F(DeviceTokenHandlerTest, ANewTokenIsStoredPrivatelyAndRefreshedAnHourBeforeItsExpiry)
{
    // What stands at the file's name is replaced, never written through.
    const auto elsewhere = folder / "elsewhere.txt";
    fixtures::writeFile(elsewhere, "keep");
    // The token file's name is a symlink to another file. That file must keep its content.
    std::filesystem::create_symlink(elsewhere, tokenFile);

    makeHandler();
    handler->start();
    passUntilRequests(1, 1min);
    ASSERT_EQ(delegate.requests, std::vector<std::chrono::seconds>{31s});

    const auto token = tokenExpiringIn(2h);
    // Called directly, outside any scheduler task; the file and the announcement are checked right
    // after.
    handler->tokenCreated(token);
    EXPECT_EQ(fixtures::readFile(tokenFile), token);
    EXPECT_FALSE(std::filesystem::is_symlink(tokenFile));
    // The file is readable and writable by its owner only.
    EXPECT_EQ(fixtures::fileMode(tokenFile), 0600u);
    EXPECT_EQ(fixtures::readFile(elsewhere), "keep");
    EXPECT_EQ(delegate.available, std::vector<std::string>{tokenFile.string()});
    EXPECT_EQ(handler->getToken(), token);

    // The answer check finds it; the next request is the refresh.
    passUntilRequests(2, 3h);
    EXPECT_EQ(delegate.requests, (std::vector<std::chrono::seconds>{31s, 31s + 1h}));
    EXPECT_EQ(log.count("DeviceTokenHandler", "warning", "Token response did not arrive in time"), 0u);
    // The token itself is never logged.
    EXPECT_EQ(fixtures::loggedText(log).find(token.substr(token.find('.') + 1)), std::string::npos);
}

TEST_F(DeviceTokenHandlerTest, ATokenThatIsNotUsableIsNeitherStoredNorRemembered)
{
    // Rejected tokens: no `exp`, already expired, under an hour left, not a token, and empty.
    const std::string cases[] = {
        unsignedToken(R"({"sub":"device-7"})"),
        tokenExpiringIn(-1s),
        tokenExpiringIn(59min),
        "not.a.token",
        "",
    };
    makeHandler();
    for (auto const& token : cases) {
        SCOPED_TRACE(token);
        handler->tokenCreated(token);
        EXPECT_FALSE(std::filesystem::exists(tokenFile));
        EXPECT_FALSE(handler->getToken().has_value());
        EXPECT_TRUE(delegate.available.empty());
    }
    runDue();
    // The handler was never started and every token was refused, so nothing was queued.
    EXPECT_EQ(scheduler->getTasksSize(), 0u);
}

TEST_F(DeviceTokenHandlerTest, ANewTokenEndsTheExpirationOverride)
{
    struct Case {
        const char* name;
        std::chrono::seconds expirationOverride;
        // When the delegate is asked after the new token came at 31 s.
        std::chrono::seconds nextRequest;
    };
    // The stored token has 10 h left, but the override sets its expiry. 30 min ahead is inside the
    // margin, so a request comes at 31 s. The new token with 10 h left then refreshes at 31 s + 9
    // h. At 3 h ahead, the refresh already queued for 2 h is kept and a warning is logged.
    const Case cases[] = {
        // The stored token counts as expiring: a token is asked for at once
        // and the new one is taken by its own expiry.
        {"30 minutes ahead", 30min, 31s + 9h},
        // The refresh the override set stays; a second one is not queued.
        {"3 hours ahead", 3h, 2h},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.requests.clear();
        log.clear();
        fixtures::writeFile(tokenFile, tokenExpiringIn(10h));
        params.setValue(kOverrideKey, std::to_string(secondsAt(c.expirationOverride)), false);
        const auto start = elapsed();
        makeHandler();
        handler->start();
        // 31 s covers the first request in the 30-minute case.
        pass(31s);

        const auto token = tokenExpiringIn(10h);
        handler->tokenCreated(token);
        EXPECT_EQ(handler->getToken(), token);
        // Reading back "" rather than the default shows the override now holds an empty text.
        EXPECT_EQ(params.getValue(kOverrideKey, "absent"), "");

        // Waits for exactly one more request, or 10 h.
        passUntilRequests(delegate.requests.size() + 1, 10h);
        ASSERT_FALSE(delegate.requests.empty());
        EXPECT_EQ(delegate.requests.back() - start, c.nextRequest);
        EXPECT_EQ(log.count("DeviceTokenHandler", "warning", "Token refresh task is already queued"),
                  c.expirationOverride == 3h ? 1u : 0u);
        handler.reset();
    }
}

TEST_F(DeviceTokenHandlerTest, DestructionDropsWhateverWaits)
{
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::chrono::seconds destroyAfter;
    };
    // Each case destroys the handler while a different task waits: before the 31 s request, during
    // the 300 s answer wait after it, and during the refresh due 1 h into a 2 h token.
    const Case cases[] = {
        {"the first request", std::nullopt, 30s},
        {"the answer check", std::nullopt, 100s},
        {"the refresh", tokenExpiringIn(2h), 10min},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(tokenFile);
        if (c.file)
            fixtures::writeFile(tokenFile, *c.file);
        delegate.requests.clear();
        makeHandler();
        handler->start();
        pass(c.destroyAfter);
        const auto asked = delegate.requests.size();
        // The case only tests something if a task is still pending.
        ASSERT_GT(scheduler->getTasksSize(), 0u);

        handler.reset();
        EXPECT_EQ(scheduler->getTasksSize(), 0u);
        EXPECT_TRUE(log.has("DeviceTokenHandler", "info", "Stopping device token handler"));
        // 3 h is past every pending time in the cases, so any surviving task would have added a
        // request.
        pass(3h);
        EXPECT_EQ(delegate.requests.size(), asked);
    }
}

TEST_F(DeviceTokenHandlerTest, TheTokenFileOfEarlierVersionsIsRemoved)
{
    std::filesystem::create_directories(oldTokenFile.parent_path());
    fixtures::writeFile(oldTokenFile, tokenExpiringIn(10h));
    ASSERT_TRUE(std::filesystem::exists(oldTokenFile));
    makeHandler();
    // The old file is removed in the constructor, before start().
    EXPECT_FALSE(std::filesystem::exists(oldTokenFile));
    EXPECT_TRUE(log.has("DeviceTokenHandler", "info", "Old token file deleted successfully"));
    // Nothing happens before start().
    pass(10min);
    EXPECT_TRUE(delegate.requests.empty());
}

TEST(DeviceTokenExpirationParamTest, TheOverrideIsASignedNumberOfSecondsAtTheStartOfTheText)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    };
    // Only a leading minus is accepted: no plus sign and no leading space. Text after the digits
    // is ignored. 9223372036854775808 overflows int64_t and is rejected.
    const Case cases[] = {
        {"1700000000", 1700000000},
        {"1700000000 and more", 1700000000},
        {"-5", -5},
        {"0", 0},
        {"", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"soon", std::nullopt},
        {"-", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"9223372036854775807", std::nullopt}, // beyond the clock's microseconds
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        MapLayer params(common::IParams::AccessLevel::ReadWrite, {{kOverrideKey, c.text}});
        const DeviceTokenExpirationParam parameter(params);
        const auto time = parameter.getTokenExpirationOverride();
        // An accepted value is that many seconds after the TokenTime epoch.
        EXPECT_EQ(time, c.seconds ? std::optional<TokenTime>(TokenTime(std::chrono::seconds(*c.seconds)))
                                  : std::nullopt);
    }

    MapLayer empty(common::IParams::AccessLevel::ReadWrite);
    // Clearing on a layer that never held the key leaves it absent.
    DeviceTokenExpirationParam(empty).clearTokenExpirationOverride();
    EXPECT_FALSE(empty.hasValue(kOverrideKey));
}

} // namespace
