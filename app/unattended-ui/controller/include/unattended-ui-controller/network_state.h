#pragma once
// The one network state the About window shows, from the latest result of
// every network test: the largest issue among the tests whose latest result
// is an error (0 when none is). A result of severity 0 (unknown) forgets its
// test; offline, the state is always 0.

#include <map>
#include <string>

#include "interprocess/messages/ipcmessages.h"

namespace corvale::unattended {

// The About window's network states.
enum class NetworkState : int {
    NoIssue = 0,
    ConnectionIssue = 1,
    ProxyIssue = 2,
    Unknown = 3,
};

class NetworkStateReduction {
public:
    explicit NetworkStateReduction(bool offline) : offline_(offline) {}

    // Takes one result in and gives the state of all of them.
    NetworkState add(interprocess::ipcmessages::NetworkDiagnosticTestResult const& result);

private:
    bool offline_;
    std::map<std::string, interprocess::ipcmessages::NetworkDiagnosticTestResult> testResults_;
};

} // namespace corvale::unattended
