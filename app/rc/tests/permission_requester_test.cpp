// The permission requester on a manual clock: which permissions each platform
// version needs, what it reports at the start, and the order in which it asks
// for them while the customer grants them.

#include "rc/permission_requester.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include "common/events/events.h"
#include "scheduler_fixture.h"

namespace {

using namespace std::chrono_literals;
using rc::IPermissionRequester;
using Type = IPermissionRequester::PermissionType;

// The system's answers, and every call and report as one line each:
// "check SR", "request A", "granted SR", "event missing", "event all".
struct World {
    // Each check and each request for a permission returns the same flag, so a request grants
    // nothing until the test sets the flag.
    bool screenRecording = false;
    bool accessibility = false;
    std::vector<std::string> seen;

    rc::PermissionFunctions functions()
    {
        // Each function records its label before it returns the flag, so `seen` shows the order in
        // which the requester calls them.
        return {[this] { return call("check SR", screenRecording); },
                [this] { return call("request SR", screenRecording); },
                [this] { return call("check A", accessibility); },
                [this] { return call("request A", accessibility); }};
    }
    bool call(std::string const& what, bool answer)
    {
        seen.push_back(what);
        return answer;
    }
    // Counts exact matches, so "check SR" and "check A" are counted separately.
    std::size_t count(std::string const& what) const { return std::count(seen.begin(), seen.end(), what); }
};

struct RequesterTest : ::testing::Test {
    void make(osapi::PlatformVersion version)
    {
        // The subscriptions come before the requester is built, so events posted during
        // construction or start are recorded; clearing `connections` disconnects them.
        connections.push_back(fixture.bus.subscribe(common::events::BaseEvent::Type::AllPermissionsGranted,
                                                    [this](auto const&) { world.seen.push_back("event all"); }));
        connections.push_back(fixture.bus.subscribe(common::events::BaseEvent::Type::RemoteControlPermissionsMissing,
                                                    [this](auto const&) { world.seen.push_back("event missing"); }));
        // Each function captures `this` of `world`, so later changes to `world`'s flags, including
        // a whole-object assignment, reach the requester.
        requester = std::make_unique<rc::PermissionRequester>(scheduler->getTaskQueue("permissionRequester"), version,
                                                              world.functions(), fixture.bus);
        requester->setPermissionStatusCallback([this](Type type, bool granted) {
            // Records each status change as "granted SR", "lost A" and so on, in the same list as
            // the calls and events.
            world.seen.push_back(std::string(granted ? "granted " : "lost ") +
                                 (type == Type::ScreenRecording ? "SR" : "A"));
        });
    }
    void start()
    {
        // Drops the checks made during construction, so `seen` holds only what the start and the
        // later polls produce.
        world.seen.clear();
        requester->startCheckingPermissions();
    }
    void pass(std::chrono::milliseconds duration)
    {
        // Moves the manual clock in 10 ms steps and runs one task per step; for example, 1990 ms
        // is 199 steps, each running at most one due task.
        for (auto t = 0ms; t < duration; t += 10ms) {
            fixture.clock->advance(10ms);
            scheduler->runNextTask("", false);
        }
    }

    SchedulerFixture fixture;
    std::shared_ptr<common::TaskScheduler> scheduler = fixture.makeScheduler();
    World world;
    std::list<boost::signals2::scoped_connection> connections;
    std::unique_ptr<rc::PermissionRequester> requester;
};

TEST_F(RequesterTest, PlatformVersionsAndTheirStartReports)
{
    struct Case {
        const char* name;
        osapi::PlatformVersion version;
        bool screenRecording;
        bool accessibility;
        std::vector<Type> listed;
        bool allGranted;
        std::vector<std::string> atStart;
    };
    const std::vector<Case> cases{
        {"10.13: nothing needed", {10, 13, 6}, false, false, {}, true, {"event all"}},
        {"10.14: accessibility only, granted", {10, 14, 0}, false, true, {Type::Accessibility}, true, {"event all"}},
        {"10.14: accessibility missing", {10, 14, 0}, true, false, {Type::Accessibility}, false, {"event missing"}},
        {"14.0: both granted", {14, 0, 0}, true, true, {Type::ScreenRecording, Type::Accessibility}, true,
         {"event all"}},
        {"14.0: accessibility missing", {14, 0, 0}, true, false, {Type::ScreenRecording, Type::Accessibility}, false,
         {"event missing", "granted SR"}},
        {"10.15: screen recording missing", {10, 15, 0}, false, true, {Type::ScreenRecording, Type::Accessibility},
         false, {"event missing", "granted A"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        connections.clear();
        requester.reset();
        // The aggregate assignment keeps `world` at the same address, so the new requester's
        // functions read this case's flags.
        world = World{c.screenRecording, c.accessibility, {}};
        make(c.version);
        std::vector<Type> listed;
        for (auto const& permission : requester->getPermissions()) {
            listed.push_back(permission.type);
            EXPECT_FALSE(permission.requested);
        }
        EXPECT_EQ(listed, c.listed);
        // Each permission was tested once, without asking.
        EXPECT_EQ(world.count("check SR") + world.count("check A"), c.listed.size());
        EXPECT_EQ(world.count("request SR") + world.count("request A"), 0u);
        // Only the versions that list two permissions have a screen-recording entry.
        EXPECT_EQ(requester->getPermission(Type::ScreenRecording).has_value(), c.listed.size() == 2);
        EXPECT_EQ(requester->areAllPermissionsGranted(), c.allGranted);

        start();
        EXPECT_EQ(world.seen, c.atStart);
        // Granted at the start: nothing polls.
        EXPECT_EQ(scheduler->getTasksSize() > 0, !c.allGranted);
    }
}

TEST_F(RequesterTest, AsksOneAtATimeScreenRecordingFirstAndReportsEachGrant)
{
    make({14, 0, 0});
    start();
    EXPECT_EQ(world.seen, (std::vector<std::string>{"event missing"}));

    // Not due before 2000 ms.
    world.seen.clear();
    // 199 ticks reach 1990 ms, just short of the first 2000 ms poll.
    pass(1990ms);
    EXPECT_TRUE(world.seen.empty());

    // Screen recording is asked for; accessibility, not yet due, is only checked.
    pass(20ms);
    // The two extra ticks cross 2000 ms; screen recording's request replaces its check on this
    // first poll.
    EXPECT_EQ(world.seen, (std::vector<std::string>{"request SR", "check A"}));

    // Later polls only check: each request runs once.
    world.seen.clear();
    pass(4000ms);
    // 4000 ms covers two more 2000 ms polls, and each one only checks.
    EXPECT_EQ(world.seen, (std::vector<std::string>{"check SR", "check A", "check SR", "check A"}));

    // Granted: reported at the next poll, and accessibility's request becomes due.
    world.screenRecording = true;
    world.seen.clear();
    pass(2000ms);
    // Accessibility is checked only when screen recording is still missing; once screen recording
    // is granted, its request takes the place of the check.
    EXPECT_EQ(world.seen, (std::vector<std::string>{"check SR", "granted SR", "request A"}));
    EXPECT_TRUE(requester->getPermission(Type::Accessibility)->requested);

    world.accessibility = true;
    world.seen.clear();
    pass(2000ms);
    // Each task still running posts the event as it stops.
    EXPECT_EQ(world.seen, (std::vector<std::string>{"check SR", "check A", "granted A", "event all"}));
    world.seen.clear();
    pass(2000ms);
    // A task that is still polling after everything is granted checks once more, posts the event
    // again and stops.
    EXPECT_EQ(world.seen, (std::vector<std::string>{"check SR", "event all"}));
    EXPECT_TRUE(requester->areAllPermissionsGranted());
    // No polling task is left once every permission is granted.
    EXPECT_EQ(scheduler->getTasksSize(), 0u);
}

TEST_F(RequesterTest, AGrantedPermissionIsReportedOnlyWithACallbackAndDestructionDropsThePolls)
{
    world.screenRecording = true;
    make({14, 0, 0});
    // Screen recording is granted at the start, but with no callback nothing reports it;
    // accessibility is missing, so the start posts only "event missing" and polling begins.
    requester->setPermissionStatusCallback(nullptr);
    start();
    EXPECT_EQ(world.seen, (std::vector<std::string>{"event missing"}));
    EXPECT_GT(scheduler->getTasksSize(), 0u);
    requester.reset();
    // Destroying the requester removes the poll tasks it had queued.
    EXPECT_EQ(scheduler->getTasksSize(), 0u);
}

} // namespace
