/*
 * Adds one error record tagged as an invalid message. Its origin tag names the channel whose
 * message was dropped.
 */
#include "invalid_message.h"

#include "common/metrics/metrics_collector.h"
#include "common/metrics/tags.h"

namespace protocol {

void countInvalidMessage(common::metrics::IMetricsCollector& metrics, std::string origin)
{
    common::metrics::Record record(common::metrics::Tag::Health::InvalidMessage);
    record.add("origin", std::move(origin));
    metrics.addErrorRecord(std::move(record));
}

} // namespace protocol
