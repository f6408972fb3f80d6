#pragma once
// One log line as the JSON event the logger process collects and uploads.
//
// Members in this order: "time", "utcTime", "processId", "threadId", "level",
// "app", "facility", "message", "sessionId" (all strings), then, for a metric
// record only, "tag" and the record's values in key order.

#include <chrono>
#include <string>

#include "common/metrics/record.h"

namespace common {

struct JsonLogEvent {
    std::string time;      // local time, "%Y-%m-%dT%H:%M:%S.mmm"
    std::string utcTime;   // the same moment in UTC
    std::string processId;
    std::string threadId;  // "Main" for the thread that made the log manager
    std::string level;
    std::string app;       // the role's logger name, e.g. "Attended"
    std::string facility;  // the component logger's name
    std::string message;
    std::string sessionId;
    std::string tag;       // empty for ordinary lines
    metrics::Values values;

    // Strings are referenced, not copied: the event must outlive the value.
    bool ToJSON(rapidjson::Value& json, rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>& allocator) const;
};

// "%Y-%m-%dT%H:%M:%S.mmm" (milliseconds with leading zeros, no zone) of
// `time` in local time, or in UTC when `utc`.
std::string formatLogEventTime(std::chrono::system_clock::time_point time, bool utc);

} // namespace common
