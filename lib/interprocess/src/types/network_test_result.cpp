/*
 * Turns network-check issue and severity values into fixed names for text output, each returned as
 * a view of a string literal.
 */
#include "interprocess/types/network_test_result.h"

namespace interprocess::networkchecker {

std::string_view issueName(NetworkTestResultIssue issue)
{
    switch (issue) {
    case NetworkTestResultIssue::ConnectionIssue:
        return "ConnectionIssue";
    case NetworkTestResultIssue::ProxyIssue:
        return "ProxyIssue";
    case NetworkTestResultIssue::Unknown:
        return "Unknown";
    // Every issue value not named above reads as "NoIssue".
    default:
        return "NoIssue";
    }
}

std::string_view severityName(NetworkTestResultSeverity severity)
{
    switch (severity) {
    case NetworkTestResultSeverity::Success:
        return "Success";
    case NetworkTestResultSeverity::Warning:
        return "Warning";
    case NetworkTestResultSeverity::Error:
        return "Error";
    // Unlisted severities read as "Unknown", unlike unlisted issues.
    default:
        return "Unknown";
    }
}

} // namespace interprocess::networkchecker
