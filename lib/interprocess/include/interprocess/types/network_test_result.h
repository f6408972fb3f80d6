#pragma once
// What a network test found, as the network checker reports it.

#include <cstdint>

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

} // namespace interprocess::networkchecker
