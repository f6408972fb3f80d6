// The leave-behind updater and the login controller, which have no work on
// this platform: the updater holds its collaborators and answers that no
// check was made, whatever is asked of it; the login controller keeps
// nothing it is given.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/taskscheduler/itask_queue.h"
#include "logcapture/log_capture.h"
#include "map_layer.h"
#include "service-runtime/params/params.h"
#include "service/leavebehind/leavebehind_updater.h"
#include "service/login/login_controller.h"
#include "service/session/isession_api_endpoint_calls.h"

namespace corvale::service {
namespace {

// REST calls that record what is asked of them and when they go.
class RecordingCalls final : public ISessionApiEndpointCalls {
public:
    // The calls and the queue append to one shared journal, so a test can see both any use of the
    // collaborators and the order in which they are destroyed; the journal must outlive both
    // objects.
    explicit RecordingCalls(std::vector<std::string>& journal) : journal_(journal) {}
    // The "calls gone" entry marks destruction; the updater test expects it to come after "queue
    // gone".
    ~RecordingCalls() override { journal_.push_back("calls gone"); }

    bool requestSessionBackendHostAddress(std::string const&, std::string const&, HostAddressCallback) override
    {
        return asked("host");
    }
    bool requestSessionParameters(std::string const&, std::string const&, TextCallback) override
    {
        return asked("params");
    }
    bool checkForNewVersion(std::string const&, NewVersionCallback) override { return asked("version"); }
    bool downloadNewVersion(std::string const&, BytesCallback) override { return asked("download"); }
    bool requestAppletDownloadParam(std::string const&, std::string const&, DownloadAppletCallback) override
    {
        return asked("applet");
    }
    bool requestLegacySessionParameters(std::string const&, TextCallback) override { return asked("legacy"); }

private:
    // Every endpoint ends here: it appends the endpoint's tag and reports the request as issued,
    // so any query an updater made would leave its tag in the journal.
    bool asked(std::string const& what)
    {
        journal_.push_back(what);
        return true;
    }

    std::vector<std::string>& journal_;
};

// A task queue that records pushes and when it goes.
class RecordingQueue final : public common::ITaskQueue {
public:
    explicit RecordingQueue(std::vector<std::string>& journal) : journal_(journal) {}
    ~RecordingQueue() override { journal_.push_back("queue gone"); }

    std::string getName() const override { return "Recording"; }
    std::size_t push(common::Task, std::chrono::milliseconds const&, TaskPriority) override { return pushed(); }
    std::size_t push(common::Task, TaskPriority) override { return pushed(); }
    void flush(std::function<bool()>, bool) override {}
    void finish(common::Task, bool) override {}
    bool hasTask() const override { return false; }
    bool cancel(std::size_t) override { return false; }
    bool noMoreTasks() override { return false; }

private:
    // Both push overloads end here and hand back 0 as the task id, so any scheduled task shows up
    // as "task pushed".
    std::size_t pushed()
    {
        journal_.push_back("task pushed");
        return 0;
    }

    std::vector<std::string>& journal_;
};

class Done final : public ILeavebehindUpdaterDelegate {
public:
    // Counts done notifications; the updater test expects none at all.
    void onLeavebehindUpdaterDone() override { ++calls; }
    int calls = 0;
};

TEST(LeavebehindUpdater, ChecksNothingHereAndReleasesTheQueueBeforeTheCalls)
{
    fixtures::LogCapture log;
    std::vector<std::string> journal;
    common::Params params;
    // An empty writable layer, so the empty key set checked at the end shows that the updater
    // stored no parameter.
    params.addLayer(MapLayer::make(common::IParams::AccessLevel::ReadWrite, {}), 2, false);
    // The updater takes ownership of both collaborators and holds the parameters by reference.
    auto updater = std::make_unique<LeavebehindUpdater>(std::make_unique<RecordingCalls>(journal),
                                                        std::make_unique<RecordingQueue>(journal), params);
    EXPECT_FALSE(updater->updateChecked());
    EXPECT_FALSE(updater->hasDelegate());

    Done done;
    updater->setDelegate(&done);
    EXPECT_TRUE(updater->hasDelegate());
    // Three requests show that repeating the request also does nothing: no endpoint tag, no pushed
    // task, no log line and no done callback.
    for (int i = 0; i < 3; ++i)
        updater->updateLeavebehind();
    EXPECT_FALSE(updater->updateChecked());
    EXPECT_EQ(done.calls, 0);
    EXPECT_TRUE(journal.empty()) << "no query and no task";
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(params.getKeys().empty());

    // Destroying the updater releases its queue first and its calls second, so the journal reads
    // "queue gone" and then "calls gone".
    updater.reset();
    EXPECT_EQ(journal, (std::vector<std::string>{"queue gone", "calls gone"}));
}

TEST(LoginController, KeepsNothingItIsGivenAndReleasesTheQueueAtOnce)
{
    std::vector<std::string> journal;
    common::Params params;
    // The layer starts with one key, so the unchanged key set checked below shows the controller
    // neither adds nor removes parameters.
    params.addLayer(MapLayer::make(common::IParams::AccessLevel::ReadWrite, {{"CredentialsStored", "1"}}), 2, false);
    // The controller takes its collaborators by reference and touches none of them.
    auto& sessionController = *reinterpret_cast<ISessionController*>(&journal);
    // Both references point at the journal vector, and the test depends on the controller never
    // calling into them.
    auto& safeStore = *reinterpret_cast<common::ISafeStore*>(&journal);
    auto controller =
        ILoginController::create(sessionController, safeStore, params, std::make_unique<RecordingQueue>(journal));
    ASSERT_NE(controller, nullptr);
    // The queue is already destroyed when create returns, before any reset: the controller does
    // not keep it.
    EXPECT_EQ(journal, std::vector<std::string>{"queue gone"});
    EXPECT_EQ(params.getKeys(), (std::set<std::string>{"CredentialsStored"}));
    controller.reset();
    // Resetting the controller adds nothing, because it held no collaborator that records its
    // destruction.
    EXPECT_EQ(journal, std::vector<std::string>{"queue gone"});
}

} // namespace
} // namespace corvale::service
