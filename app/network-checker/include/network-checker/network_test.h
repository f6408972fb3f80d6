#pragma once
// Network tests: named probes that each report one result per run.
//
// A result is a text with an issue (what kind of problem was found) and a
// severity; the pair travels to the agent and to the standalone tool's
// printers (interprocess/types/network_test_result.h). A test
// reports to its one delegate, the diagnostic that owns it
// (network_diagnostic.h).
//
// NetworkTestRest is the generic HTTP probe: one GET of an address, with the
// outcomes
//   empty address                          "Unknown"        NoIssue   Unknown
//   the request failed with error e        name of e        by range  faulty
//     (e 1-13 ConnectionIssue, 14-19 ProxyIssue, 20 and above Unknown)
//   abort()                                "Aborted"        NoIssue   Unknown
//   no data moved within the time-out      "Timeout"        ConnectionIssue faulty
//   answered without error                 "NoError"        NoIssue   Success
// where a derived test may replace the last by reading the body
// (handleResponse). The faulty severity is the test's getFaultySeverity().
//
// run(), abort() and the results all happen on the main thread: the query's
// handlers run there as tasks.

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

#include "common/delegate.h"
#include "common/logging/ilogger.h"
#include "interprocess/types/network_test_result.h"
#include "qtplatform/ihttp_query.h"

class IQtNetworkPlugin;

namespace corvale::networkchecker {

using interprocess::networkchecker::NetworkTestResultIssue;
using interprocess::networkchecker::NetworkTestResultSeverity;

class INetworkTestDelegate {
public:
    virtual ~INetworkTestDelegate() = default;
    virtual void onNetworkTestResult(std::string const& testName, std::string const& result,
                                     NetworkTestResultIssue issue, NetworkTestResultSeverity severity) = 0;
};

class INetworkTest : public common::Delegate<INetworkTestDelegate> {
public:
    ~INetworkTest() override = default;

    virtual std::string getName() const = 0;
    // The severity of a result that shows a problem.
    virtual NetworkTestResultSeverity getFaultySeverity() const = 0;
    // Ends a running test early: it then reports "Aborted". An idle test ignores it.
    virtual void abort() = 0;
    // Starts the test; its one result follows, possibly before this returns.
    // A test that is already running only logs "Test already running".
    virtual void run() = 0;
    // The address to probe, for tests that take one from outside.
    virtual void updateUrl(std::string_view url) = 0;
};

// A test with a name and a current result, which it hands to its delegate.
class NetworkTest : public INetworkTest {
public:
    explicit NetworkTest(std::string name) : name_(std::move(name)) {}

    std::string getName() const override { return name_; }

protected:
    void setResult(std::string result, NetworkTestResultIssue issue, NetworkTestResultSeverity severity);
    // Back to "Unknown", NoIssue, Unknown.
    void resetResult();
    // The current result to the delegate, when there is one.
    void dispatchResult();

    NetworkTestResultSeverity severity() const { return severity_; }

private:
    std::string result_ = "Unknown";
    NetworkTestResultIssue issue_ = NetworkTestResultIssue::NoIssue;
    NetworkTestResultSeverity severity_ = NetworkTestResultSeverity::Unknown;
    std::string name_;
};

// The generic HTTP probe (outcomes above).
class NetworkTestRest : public NetworkTest {
public:
    // `logger` is named after the concrete test; the platform must outlive the test.
    NetworkTestRest(std::string name, common::FmtLogger logger, IQtNetworkPlugin const& plugin,
                    std::chrono::milliseconds transferTimeout);
    // Releases a running query without a result.
    ~NetworkTestRest() override;

    NetworkTestResultSeverity getFaultySeverity() const override { return NetworkTestResultSeverity::Error; }
    void abort() override;
    void run() override;
    // Stores the address getUrl() gives by default.
    void updateUrl(std::string_view url) override;

    virtual std::string getUrl() const { return url_; }
    virtual IHttpQuery::Operation getOperation() const { return IHttpQuery::GET; }

protected:
    // Called after a failure was made the result; may change it.
    virtual void handleError(IHttpQuery::Error /*error*/) {}
    // Called with the body of an answer without error, whose result is
    // "NoError"; may replace it.
    virtual void handleResponse(std::string const& /*body*/) {}

    common::FmtLogger const& logger() const { return logger_; }

private:
    void onQueryError(IHttpQuery::Error error);
    void onQueryFinished();

    common::FmtLogger logger_;
    std::atomic<bool> aborting_{false};
    std::string url_;
    IQtNetworkPlugin const& plugin_;
    std::chrono::milliseconds transferTimeout_;
    IHttpQuery::Ptr query_;
};

} // namespace corvale::networkchecker
