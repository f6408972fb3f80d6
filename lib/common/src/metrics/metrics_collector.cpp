/*
 * Sends each record to the logger it was given, records at info and error records at error;
 * SpdlogLogger writes a record as JSON only when that level is enabled.
 */
#include "common/metrics/metrics_collector.h"

#include "common/logging/ilogger.h"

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
