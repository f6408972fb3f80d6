#pragma once
// The agent's handle of its network-checker child, which runs the network
// tests for it and answers with one result per test.

#include <string>

#include "interprocess/types/feature_module_type.h"

namespace common::networkchecker {

class INetworkCheckerProcess {
public:
    virtual ~INetworkCheckerProcess() = default;

    // Asks the checker to run every test. Sent at once: the transport holds
    // it until the checker has connected.
    virtual void runTests() = 0;
    // Records a module's download address (the last one per module wins) and
    // passes it to the checker, now if it runs, else once it does; every
    // recorded address is passed again each time the checker (re)starts.
    virtual void setExternalModuleUrl(common::externalfeaturemodule::FeatureModuleType module,
                                      std::string const& url) = 0;
    // Switches restarting a stopped checker on or off.
    virtual void overseeProcess(bool on) = 0;
};

} // namespace common::networkchecker
