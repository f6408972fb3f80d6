#pragma once

#include <string>

namespace common::metrics {
class IMetricsCollector;
} // namespace common::metrics

namespace protocol {

// The error record "health-invalid-message" with "origin" = `origin`: a
// message from the backend or the console was dropped.
void countInvalidMessage(common::metrics::IMetricsCollector& metrics, std::string origin);

} // namespace protocol
