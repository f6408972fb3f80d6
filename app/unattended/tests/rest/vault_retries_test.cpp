// The vault request tried again on the scheduler's fast clock: transient
// failures after 1 s, 2 s, ... until the attempts are used up, one answer in
// the end; failures that are not transient, and a single attempt, are
// answered at once; a client destroyed with a retry waiting calls nothing.
#include "api_endpoint_calls_test_support.h"

#include <chrono>
#include <mutex>

namespace corvale::unattended::testing {
namespace {

using namespace std::chrono_literals;
using backend::AgentEndpoint;

class VaultRetriesTest : public ApiEndpointCallsTest {
protected:
    static constexpr int kClockSpeed = 4;

    VaultRetriesTest() : ApiEndpointCallsTest(kClockSpeed) {}

    // The vault answers `reply` and notes the scheduler's time of each request.
    void answerAlways(backend::Reply reply)
    {
        agent.script(AgentEndpoint::VaultEntries, [this, reply](backend::Request const&) {
            std::lock_guard lock(mutex_);
            arrivals_.push_back(clock());
            return reply;
        });
    }

    std::vector<std::chrono::steady_clock::time_point> arrivals() const
    {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }

    std::size_t failuresLogged() const { return log.count("ApiEndpointCalls", "error", "Request failed with url "); }

private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::steady_clock::time_point> arrivals_;
};

TEST_F(VaultRetriesTest, ServerErrorsAreTriedAgainAfterOneAndTwoSecondsThenFailOnce)
{
    answerAlways(backend::Reply::json(500, "{}"));
    Answer answer;
    ASSERT_TRUE(vault("prd", "eu", 3)(*calls, answer));
    ASSERT_TRUE(runUntil([&] { return answer.calls > 0; }));
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.result, "[]");
    auto const seen = arrivals();
    ASSERT_EQ(seen.size(), 3u);
    // Each wait starts when the failure was handled, a little after the
    // request arrived; the bounds leave room for a loaded machine.
    auto const firstGap = std::chrono::duration_cast<std::chrono::milliseconds>(seen[1] - seen[0]);
    auto const secondGap = std::chrono::duration_cast<std::chrono::milliseconds>(seen[2] - seen[1]);
    EXPECT_GE(firstGap, 1000ms);
    EXPECT_LT(firstGap, 1000ms + 2000ms);
    EXPECT_GE(secondGap, 2000ms);
    EXPECT_LT(secondGap, 2000ms + 2000ms);
    EXPECT_EQ(failuresLogged(), 3u);
    runFor(3000ms / kClockSpeed);
    EXPECT_EQ(arrivals().size(), 3u);
    EXPECT_EQ(answer.calls, 1);
}

TEST_F(VaultRetriesTest, ARetryThatSucceedsAnswersWithTheEntries)
{
    agent.scriptNext(AgentEndpoint::VaultEntries, backend::Reply::json(404, "{}"));
    Answer answer;
    ASSERT_TRUE(vault("dev", "", 2)(*calls, answer));
    ASSERT_TRUE(runUntil([&] { return answer.calls > 0; }));
    EXPECT_TRUE(answer.success);
    EXPECT_NE(answer.result.find(R"("userId":"u-1")"), std::string::npos);
    EXPECT_EQ(agent.requests(AgentEndpoint::VaultEntries).size(), 2u);
}

TEST_F(VaultRetriesTest, FailuresThatAreNotTransientAndASingleAttemptAreNeverTriedAgain)
{
    struct Case {
        std::string name;
        std::optional<std::string> vaultBase; // replaces the stage vault
        backend::Reply reply;
        std::uint32_t maxAttempts;
        std::string error;
    };
    std::vector<Case> const cases = {
        {"host not found", "https://no-such-host.invalid", {}, 5, "HostNotFoundError"},
        {"access refused", std::nullopt, backend::Reply::json(403, "{}"), 5, "ContentAccessDenied"},
        {"one attempt", std::nullopt, backend::Reply::json(500, "{}"), 1, "InternalServerError"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        std::optional<fixtures::ScopedEnv> base;
        if (c.vaultBase)
            base.emplace("HELMORA_VAULT_URL_STAGE", *c.vaultBase);
        answerAlways(c.reply);
        Answer answer;
        ASSERT_TRUE(vault("stg", "", c.maxAttempts)(*calls, answer));
        ASSERT_TRUE(runUntil([&] { return answer.calls > 0; }, 60s));
        EXPECT_FALSE(answer.success);
        EXPECT_TRUE(log.has("ApiEndpointCalls", "error", "Error: " + c.error + ":"));
        // Longer than any retry would wait.
        runFor(3000ms / kClockSpeed);
        EXPECT_EQ(failuresLogged(), 1u);
        EXPECT_EQ(answer.calls, 1);
    }
}

TEST_F(VaultRetriesTest, DestroyingTheClientWithARetryWaitingCallsNothing)
{
    answerAlways(backend::Reply::json(500, "{}"));
    Answer answer;
    ASSERT_TRUE(vault("stg", "", 3)(*calls, answer));
    ASSERT_TRUE(runUntil([&] { return failuresLogged() == 1; }));
    calls.reset();
    runFor(3000ms / kClockSpeed);
    EXPECT_EQ(arrivals().size(), 1u);
    EXPECT_EQ(answer.calls, 0);
}

} // namespace
} // namespace corvale::unattended::testing
