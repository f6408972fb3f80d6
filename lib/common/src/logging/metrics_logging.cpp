// Metric records meet the log stream here: the collector that logs them and
// the parse that logs its failure. Declared beside the records
// (common/metrics), implemented by logging, which the records themselves do
// not need.
#include "common/logging/ilogger.h"
#include "common/metrics/metrics_collector.h"
#include "common/metrics/record.h"

namespace common::metrics {

LocalSocketMetricsCollector::LocalSocketMetricsCollector(ILogger* logger) : logger_(logger) {}

LocalSocketMetricsCollector::LocalSocketMetricsCollector(FmtLogger& logger) : logger_(logger.get()) {}

void LocalSocketMetricsCollector::addRecord(Record&& record)
{
    logger_->log(LogLevel::info, record);
}

void LocalSocketMetricsCollector::addErrorRecord(Record&& record)
{
    logger_->log(LogLevel::error, record);
}

} // namespace common::metrics

namespace persistence {

bool json_deserialize(std::string const& text, common::metrics::Record& record)
{
    std::string error;
    if (common::metrics::parseRecord(text, record, &error))
        return true;
    if (!error.empty()) {
        common::ILogger::create("json_deserialize")
            ->error("Unable to convert json: %s, error: %s", text.c_str(), error.c_str());
    }
    return false;
}

} // namespace persistence
