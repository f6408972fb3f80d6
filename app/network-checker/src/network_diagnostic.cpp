/*
 * Runs a registry of named network tests as one diagnostic. run() and close() only push tasks onto
 * a private task queue, and each result a test reports is also turned into a queued task, so the
 * run and abort bookkeeping (remaining_, pendingAbort_, failures_) is read and changed only inside
 * tasks on that queue. A run first aborts whatever is still running; once each started test has
 * reported, it starts the named tests. Their results go to the delegate one by one, followed by
 * onFinished(), and the results whose severity is not Unknown go out as one metrics record.
 * close() stops new runs and aborts the running ones before calling its completion.
 */
#include "network-checker/network_diagnostic.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <map>
#include <optional>

#include "common/logging/ilogger.h"
#include "common/metrics/metrics_collector.h"
#include "common/metrics/record.h"
#include "common/metrics/tags.h"
#include "service-runtime/params/iparams.h"
#include "common/taskscheduler/itask_scheduler.h"
#include "common/util/environment.h"
#include "network_tests.h"

namespace corvale::networkchecker {

namespace {

class NetworkDiagnostic final : public INetworkDiagnostic, public INetworkTestDelegate {
public:
    explicit NetworkDiagnostic(std::unique_ptr<common::ITaskQueue> queue) : queue_(std::move(queue)) {}

    ~NetworkDiagnostic() override
    {
        // Nothing queued may run against a half-destroyed diagnostic.
        queue_->finish(common::EMPTY_TASK, true);
    }

    // Refuses a second test with a name already registered, and that test is destroyed when `test`
    // goes out of scope. A kept test reports through this object, whose onNetworkTestResult queues
    // the result.
    void addTest(std::unique_ptr<INetworkTest> test) override
    {
        if (find(test->getName())) {
            logger_.error("Network test '{}' already pushed into network diagnostics", test->getName());
            return;
        }
        test->setDelegate(this);
        tests_.push_back(std::move(test));
    }

    std::vector<std::string> availableTests() const override
    {
        std::vector<std::string> names;
        for (auto const& test : tests_)
            names.push_back(test->getName());
        return names;
    }

    void updateUrl(std::string_view name, std::string_view url) override
    {
        if (auto* test = find(name))
            test->updateUrl(url);
    }

    using INetworkDiagnostic::run;
    // Refused once close() has begun. Otherwise a task is queued that aborts what the previous run
    // left going and starts `names` only after each aborted test has reported. While such an abort
    // is still under way, a later run replaces the earlier pending start.
    void run(std::vector<std::string> names) override
    {
        if (closing_) {
            logger_.info("Network diagnostics tests run is denied! Closing...");
            return;
        }
        queue_->push([this, names = std::move(names)](bool&, std::size_t) {
            abortRunningTests([this, names] { startTests(names); });
        });
    }

    // closing_ is set before anything is queued, so run() refuses at once and a start already
    // pending does nothing in startTests. The delegate is dropped at once, so no further result or
    // onFinished reaches it. `done` replaces any start still pending and runs once every started
    // test has reported, or at once if none is running.
    void close(std::function<void()> done) override
    {
        logger_.info("Network diagnostics are closing...");
        closing_ = true;
        setDelegate(nullptr);
        queue_->push([this, done = std::move(done)](bool&, std::size_t) { abortRunningTests(done); });
    }

    // From a test, on any thread: the result is copied into a task.
    void onNetworkTestResult(std::string const& testName, std::string const& result, NetworkTestResultIssue issue,
                             NetworkTestResultSeverity severity) override
    {
        // Counting happens on the queue, in order with the run and close tasks.
        queue_->push([=, this](bool&, std::size_t) { countResult(testName, result, issue, severity); });
    }

private:
    // Linear search by name; addTest keeps names unique, so at most one test matches.
    INetworkTest* find(std::string_view name) const
    {
        const auto found =
            std::find_if(tests_.begin(), tests_.end(), [&](auto const& test) { return test->getName() == name; });
        return found == tests_.end() ? nullptr : found->get();
    }

    // Calls `completion` once no started test is left to report. While an
    // abort is under way a new completion takes the old one's place.
    void abortRunningTests(std::function<void()> completion)
    {
        // Only the first call of an abort sends abort() to the tests; a later call just swaps the
        // completion.
        const bool abortUnderWay = pendingAbort_.has_value();
        pendingAbort_ = std::move(completion);
        if (abortUnderWay)
            return;
        // With no result outstanding, the completion runs at once, inside this task.
        if (remaining_ == 0) {
            logger_.debug("No test is running");
            completePendingAbort();
            return;
        }
        // abort() goes to every registered test, not only the started ones; the count of started
        // tests in remaining_ decides when the abort is over.
        for (auto const& test : tests_) {
            logger_.info("Aborting network test: {}", test->getName());
            test->abort();
        }
    }

    // The completion is moved out and pendingAbort_ cleared before the call, because countResult
    // treats every result as aborted while pendingAbort_ is set, and the completion may start a
    // new run.
    void completePendingAbort()
    {
        auto completion = std::move(*pendingAbort_);
        pendingAbort_.reset();
        if (completion)
            completion();
    }

    // Unknown names are skipped and repeats collapse: for {"zscaler", "nope", "zscaler"} only
    // zscaler starts and remaining_ becomes 1. An empty selection sends only onFinished and writes
    // no metrics record.
    void startTests(std::vector<std::string> const& names)
    {
        if (closing_)
            return;
        std::vector<INetworkTest*> started;
        for (auto const& name : names) {
            auto* test = find(name);
            if (test && std::find(started.begin(), started.end(), test) == started.end())
                started.push_back(test);
        }
        failures_.clear();
        remaining_ = started.size();
        if (started.empty()) {
            if (auto* delegate = getDelegate())
                delegate->onFinished();
            return;
        }
        for (auto* test : started) {
            logger_.info("Starting network test: {}", test->getName());
            test->run();
        }
    }

    // A result with no run or abort waiting is logged and dropped. During an abort, each result
    // only counts down, and the last one runs the pending completion. Otherwise the first result
    // per test name that is not Unknown is kept. On the last result, e.g. zscaler NotActive and
    // lodebin NoError, both Success, the record carries {zscaler: NotActive, lodebin: NoError}
    // before the delegate gets the result and then onFinished.
    void countResult(std::string const& testName, std::string const& result, NetworkTestResultIssue issue,
                     NetworkTestResultSeverity severity)
    {
        if (remaining_ == 0) {
            logger_.warning("Network test result nobody waits for: {}", testName);
            return;
        }
        --remaining_;
        if (pendingAbort_) {
            logger_.debug("Aborted network test: {}, remaining tests to abort: {}", testName, remaining_);
            if (remaining_ == 0)
                completePendingAbort();
            return;
        }

        if (severity != NetworkTestResultSeverity::Unknown)
            failures_.try_emplace(testName, result);
        if (remaining_ == 0) {
            common::metrics::Record record(common::metrics::Tag::Health::NetworkDiagnosticsResult);
            // Cleared after the move, so the next run does not depend on what a moved-from
            // container holds.
            record.values = std::move(failures_);
            failures_.clear();
            metrics_.addRecord(std::move(record));
        }
        // The delegate is read once, so the result and onFinished go to the same one; after
        // close() it is null and neither is sent.
        auto* delegate = getDelegate();
        if (delegate)
            delegate->onNetworkTestResult(testName, result, issue, severity);
        if (remaining_ == 0 && delegate)
            delegate->onFinished();
    }

    common::FmtLogger logger_{"NetworkDiagnostic"};
    common::metrics::LocalSocketMetricsCollector metrics_{logger_};
    // Set while an abort waits for the running tests; called when it is done.
    std::optional<std::function<void()>> pendingAbort_;
    // Atomic because run() and close() use it on the caller's thread while startTests reads it in
    // a queue task.
    std::atomic<bool> closing_{false};
    // Results of the current run other than Unknown, for its summary record.
    common::metrics::Values failures_;
    // The registry, in the order the tests were added.
    std::vector<std::unique_ptr<INetworkTest>> tests_;
    // Results still expected from the current run or abort.
    std::size_t remaining_ = 0;
    // Declared last, so it is destroyed first, before the tests and state that its tasks use.
    std::unique_ptr<common::ITaskQueue> queue_;
};

} // namespace

// The environment read from the BaseUrl parameter chooses the lodebin base. Tests are added
// zscaler first, which fixes the order of availableTests().
std::unique_ptr<INetworkDiagnostic> createNetworkDiagnostic(common::ITaskScheduler& scheduler,
                                                            common::IParams const& params,
                                                            IQtNetworkPlugin const& plugin,
                                                            NetworkCheckSettings const& settings)
{
    auto diagnostic = std::make_unique<NetworkDiagnostic>(scheduler.getTaskQueue("NetworkDiagnostic"));
    const auto environment = common::util::getEnvironment(params.getValue("BaseUrl", ""));
    diagnostic->addTest(std::make_unique<NetworkTestZScaler>(plugin, settings));
    diagnostic->addTest(std::make_unique<NetworkTestLodebin>(plugin, settings, environment));
    return diagnostic;
}

} // namespace corvale::networkchecker
