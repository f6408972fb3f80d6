#pragma once
// What a network test found, as the network checker reports it.

#include <cstdint>
#include <string_view>

namespace interprocess::networkchecker {

enum class NetworkTestResultIssue : std::int32_t {
    NoIssue = 0,
    ConnectionIssue = 1,
    ProxyIssue = 2,
    Unknown = 3,
};

enum class NetworkTestResultSeverity : std::int32_t {
    Unknown = 0,
    Success = 1,
    Warning = 2,
    Error = 3,
};

// "ConnectionIssue", "ProxyIssue", "Unknown"; "NoIssue" for 0 and any other value.
std::string_view issueName(NetworkTestResultIssue issue);
// "Success", "Warning", "Error"; "Unknown" for 0 and any other value.
std::string_view severityName(NetworkTestResultSeverity severity);

} // namespace interprocess::networkchecker
