#include "network-checker-standalone/network_diagnostics_runner.h"

#include "common/util/assertion.h"

namespace corvale::networkchecker {

NetworkDiagnosticsRunner::NetworkDiagnosticsRunner(common::ITaskScheduler& scheduler, common::IParams const& params,
                                                   IQtNetworkPlugin const& plugin,
                                                   NetworkCheckSettings const& settings)
    : diagnostic_(createNetworkDiagnostic(scheduler, params, plugin, settings))
{
    diagnostic_->setDelegate(this);
}

NetworkDiagnosticsRunner::~NetworkDiagnosticsRunner()
{
    formatter_.reset();
    // After this body diagnostic_ is destroyed, with no delegate left pointing at this object.
    diagnostic_->setDelegate(nullptr);
}

void NetworkDiagnosticsRunner::setFormatter(std::unique_ptr<IOutputFormatter> formatter)
{
    BOOST_ASSERT_MSG(formatter != nullptr, "Trying to set nullptr output formatter!");
    // Where the assertion is compiled out, null is ignored and any earlier formatter stays.
    if (!formatter)
        return;
    formatter_ = std::move(formatter);
    formatter_->setAvailableTests(diagnostic_->availableTests());
}

std::vector<std::string> NetworkDiagnosticsRunner::availableTests() const
{
    return diagnostic_->availableTests();
}

void NetworkDiagnosticsRunner::run(std::function<void()> done)
{
    BOOST_ASSERT_MSG(formatter_ != nullptr, "Formatter is not set!");
    if (formatter_)
        formatter_->reportStart();
    done_ = std::move(done);
    diagnostic_->run();
}

void NetworkDiagnosticsRunner::close(std::function<void()> done)
{
    // Detaching first keeps results and onFinished that arrive during closing from reaching this
    // object.
    diagnostic_->setDelegate(nullptr);
    diagnostic_->close([done = std::move(done)] {
        if (done)
            done();
    });
}

void NetworkDiagnosticsRunner::onNetworkTestResult(std::string const& testName, std::string const& result,
                                                   NetworkTestResultIssue issue, NetworkTestResultSeverity severity)
{
    BOOST_ASSERT_MSG(formatter_ != nullptr, "Formatter is not set!");
    if (formatter_)
        formatter_->reportNetworkTestResult(testName, result, issue, severity);
}

void NetworkDiagnosticsRunner::onFinished()
{
    // done_ stays set after the call, so a second onFinished would run it again.
    if (done_)
        done_();
}

} // namespace corvale::networkchecker
