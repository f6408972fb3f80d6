/*
 * Folds each network test result into a map keyed by test name and, on every call, recomputes the
 * largest issue among the stored errors, so a test's newer result replaces its older one.
 */
#include "unattended-ui-controller/network_state.h"

#include <algorithm>

namespace corvale::unattended {

using interprocess::networkchecker::NetworkTestResultIssue;
using interprocess::networkchecker::NetworkTestResultSeverity;

NetworkState NetworkStateReduction::add(interprocess::ipcmessages::NetworkDiagnosticTestResult const& result)
{
    if (offline_)
        return NetworkState::NoIssue;
    if (result.severity != NetworkTestResultSeverity::Unknown)
        testResults_[result.testName] = result;
    else
        testResults_.erase(result.testName);
    int state = 0;
    for (auto const& [name, stored] : testResults_) {
        // Results that are not errors, and errors with NoIssue, leave the state as it is.
        if (stored.severity == NetworkTestResultSeverity::Error && stored.issue != NetworkTestResultIssue::NoIssue)
            state = std::max(state, static_cast<int>(stored.issue));
    }
    return static_cast<NetworkState>(state);
}

} // namespace corvale::unattended
