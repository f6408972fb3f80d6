#pragma once
// The network diagnostic: a registry of named tests (network_test.h) and the
// runner that starts them, collects one result from each and forwards it to
// one delegate.
//
//   auto diagnostic = createNetworkDiagnostic(scheduler, params, platform, NetworkCheckSettings::fromEnvironment());
//   diagnostic->setDelegate(this);
//   diagnostic->run();            // every test; results arrive one by one, then onFinished()
//   ...
//   diagnostic->close([&] { scheduler.quit(0); });
//
// The tests of a run run concurrently. A run counts the tests it starts (each
// name once) and is finished when each of them has reported: the delegate
// then hears onFinished(), and the run's failures go out as one metric record
// "health-network-diagnostic-result" whose values map each test that did not
// end with severity Unknown to its result text. A run with no test to start
// is finished at once.
//
// A run requested while tests run first aborts them: their "Aborted" results
// are only counted, not forwarded, and the new run starts when the last has
// reported. close() aborts the same way and then calls its completion; from
// close() on, no result reaches a delegate and every run is refused
// ("Network diagnostics tests run is denied! Closing..."). A second close, or
// a run, during an abort replaces the completion: only the last is called.
//
// All bookkeeping runs as tasks on the queue "NetworkDiagnostic" of the main
// thread's scheduler; the delegate is called from those tasks.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/delegate.h"
#include "network-checker/network_check_settings.h"
#include "network-checker/network_test.h"

class IQtNetworkPlugin;

namespace common {
class IParams;
class ITaskScheduler;
} // namespace common

namespace corvale::networkchecker {

class INetworkDiagnosticDelegate {
public:
    virtual ~INetworkDiagnosticDelegate() = default;
    virtual void onNetworkTestResult(std::string const& testName, std::string const& result,
                                     NetworkTestResultIssue issue, NetworkTestResultSeverity severity) = 0;
    // The run is complete: every test it started has reported.
    virtual void onFinished() = 0;
};

class INetworkDiagnostic : public common::Delegate<INetworkDiagnosticDelegate> {
public:
    ~INetworkDiagnostic() override = default;

    // Takes the test and becomes its delegate. A second test of a name
    // already registered is refused with an error logged
    // ("Network test '<name>' already pushed into network diagnostics").
    virtual void addTest(std::unique_ptr<INetworkTest> test) = 0;
    // The registered names, in the order the tests were added.
    virtual std::vector<std::string> availableTests() const = 0;
    // Hands `url` to the test named `name`, if there is one.
    virtual void updateUrl(std::string_view name, std::string_view url) = 0;
    // Runs every test.
    void run() { run(availableTests()); }
    // Runs the registered tests among `names`, each once, in that order.
    virtual void run(std::vector<std::string> names) = 0;
    // Stops for good: aborts what runs, then calls `done` (may be empty).
    virtual void close(std::function<void()> done) = 0;
};

// A diagnostic with the tests "zscaler" and "lodebin". The parameter
// "BaseUrl" picks the log-ingestion service the second one probes: a
// development or stage address (common::util::getEnvironment) the
// development base, anything else the production base. The platform must
// outlive the diagnostic.
std::unique_ptr<INetworkDiagnostic> createNetworkDiagnostic(common::ITaskScheduler& scheduler,
                                                            common::IParams const& params,
                                                            IQtNetworkPlugin const& plugin,
                                                            NetworkCheckSettings const& settings);

} // namespace corvale::networkchecker
