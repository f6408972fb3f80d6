#pragma once
// The messages between the unattended agent and its network-checker child.
//
// They travel in the same envelope and over the same transport as the
// interprocess catalogue, but each direction has a variant of its own: the
// agent reads a checker's text as CheckerToAgentMessage, the checker reads the
// agent's as AgentToCheckerMessage.
//
//   AgentToCheckerMessage(RunTestsRequest{}).ToString() == R"({"message":{"$":"RunTestsRequest"}})"

#include <string>
#include <variant>

#include "interprocess/types/feature_module_type.h"
#include "interprocess/messages/abstract_ipc_message.h"
#include "interprocess/types/network_test_result.h"
#include "persistence/persist.h"

namespace corvale::networkchecker {

// Run every network test (again).
struct RunTestsRequest : persistence::NoMembers {};

// The download address of an external feature module.
struct SetExternalModuleUrl {
    common::externalfeaturemodule::FeatureModuleType externalModule{};
    std::string url;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("externalModule", externalModule) & persistence::member("url", url);
    }
};

// One finished test.
struct NetworkTestResultNotification {
    std::string testName;
    std::string result;
    interprocess::networkchecker::NetworkTestResultIssue issue{};
    interprocess::networkchecker::NetworkTestResultSeverity severity{};

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("testName", testName)
                & persistence::member("result", result)
                & persistence::member("issue", issue)
                & persistence::member("severity", severity);
    }
};

using AgentToCheckerVariant = std::variant<RunTestsRequest, SetExternalModuleUrl>;
using CheckerToAgentVariant = std::variant<NetworkTestResultNotification>;

using AgentToCheckerMessage = interprocess::AbstractIpcMessage<AgentToCheckerVariant>;
using CheckerToAgentMessage = interprocess::AbstractIpcMessage<CheckerToAgentVariant>;

} // namespace corvale::networkchecker

// Instantiated once, in network_checker_messages.cpp.
extern template class interprocess::AbstractIpcMessage<corvale::networkchecker::AgentToCheckerVariant>;
extern template class interprocess::AbstractIpcMessage<corvale::networkchecker::CheckerToAgentVariant>;
