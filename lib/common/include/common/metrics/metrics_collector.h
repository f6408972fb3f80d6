#pragma once
// Hands metric records to the log stream.

#include "common/metrics/record.h"

namespace common {
class ILogger;
class FmtLogger;
} // namespace common

namespace common::metrics {

class IMetricsCollector {
public:
    virtual ~IMetricsCollector() = default;
    virtual void addRecord(Record&& record) = 0;
    virtual void addErrorRecord(Record&& record) = 0;
    virtual void flush() = 0;
};

// Logs records through a component logger (info, or error for error
// records). The logger must outlive the collector. Implemented with the
// logging (src/logging/metrics_logging.cpp).
class LocalSocketMetricsCollector final : public IMetricsCollector {
public:
    explicit LocalSocketMetricsCollector(ILogger* logger);
    explicit LocalSocketMetricsCollector(FmtLogger& logger);

    void addRecord(Record&& record) override;
    void addErrorRecord(Record&& record) override;
    void flush() override {}

private:
    ILogger* logger_;
};

} // namespace common::metrics
