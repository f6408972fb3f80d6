#pragma once
// The standalone tool's link between the network diagnostic and a printer:
// it starts one run of every test, prints each result as it arrives and
// calls its completion when the run is finished.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/logging/ilogger.h"
#include "network-checker/network_diagnostic.h"
#include "network-checker-standalone/output_formatter.h"

namespace corvale::networkchecker {

class NetworkDiagnosticsRunner final : public INetworkDiagnosticDelegate {
public:
    // Makes the diagnostic (createNetworkDiagnostic) and becomes its delegate.
    NetworkDiagnosticsRunner(common::ITaskScheduler& scheduler, common::IParams const& params,
                             IQtNetworkPlugin const& plugin, NetworkCheckSettings const& settings);
    // The formatter goes first, so the JSON output is printed here; then the
    // diagnostic.
    ~NetworkDiagnosticsRunner() override;
    NetworkDiagnosticsRunner(NetworkDiagnosticsRunner const&) = delete;
    NetworkDiagnosticsRunner& operator=(NetworkDiagnosticsRunner const&) = delete;

    // Replaces the printer and tells it the tests. Null is refused (an assertion).
    void setFormatter(std::unique_ptr<IOutputFormatter> formatter);
    std::vector<std::string> availableTests() const;
    // Starts every test; `done` runs once all have reported.
    void run(std::function<void()> done);
    // Closes the diagnostic; `done` runs once no test runs any more.
    void close(std::function<void()> done);

    // INetworkDiagnosticDelegate
    void onNetworkTestResult(std::string const& testName, std::string const& result,
                             NetworkTestResultIssue issue, NetworkTestResultSeverity severity) override;
    void onFinished() override;

private:
    common::FmtLogger logger_{"NetworkDiagRunner"};
    std::function<void()> done_;
    std::unique_ptr<INetworkDiagnostic> diagnostic_;
    std::unique_ptr<IOutputFormatter> formatter_;
};

// The tool's main function: argv[0] first; returns the exit code.
//   -l [ --list-tests ]     print the test names
//   -v [ --verbose ] arg    log to standard error: 0 off, 1 critical ... 6 and above trace
//   --no-progress           text without the progress indicator
//   -f [ --format ] arg     "human" (the default), "json" or "prettyjson"
//   -a [ --appdir ] arg     the agent's folder: "unattended.json",
//                           "externalmodulehandler.json" and "mandatory.json" there
//   -c [ --config ] arg     one parameter file, read when the folder holds no "mandatory.json"
// One of --appdir and --config is required. Exit code 1 for a command-line
// error, a missing option or a missing config file (with the usage printed to
// standard output); otherwise 0, whatever the tests found.
int NetworkCheckerStandaloneMain(std::vector<std::string> const& arguments);

} // namespace corvale::networkchecker
