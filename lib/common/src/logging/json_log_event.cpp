/*
 * Serialises a log event to a JSON object, and formats its timestamps to the millisecond in UTC or
 * local time.
 */
#include "common/logging/json_log_event.h"

#include <ctime>

#include <fmt/format.h>
#include <rapidjson/document.h>

namespace common {

bool JsonLogEvent::ToJSON(rapidjson::Value& json,
                          rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>& allocator) const
{
    // StringRef makes rapidjson point at the event's own strings without copying, so the event
    // must outlive json and anything written from it.
    auto ref = [](std::string const& text) { return rapidjson::StringRef(text.data(), text.size()); };
    json.SetObject();
    json.AddMember("time", ref(time), allocator);
    json.AddMember("utcTime", ref(utcTime), allocator);
    json.AddMember("processId", ref(processId), allocator);
    json.AddMember("threadId", ref(threadId), allocator);
    json.AddMember("level", ref(level), allocator);
    json.AddMember("app", ref(app), allocator);
    json.AddMember("facility", ref(facility), allocator);
    json.AddMember("message", ref(message), allocator);
    json.AddMember("sessionId", ref(sessionId), allocator);
    // The tag and the metric values are emitted only when the event carries a tag.
    if (!tag.empty()) {
        json.AddMember("tag", ref(tag), allocator);
        for (auto const& [key, value] : values) {
            const rapidjson::Value name(ref(key));
            std::visit(metrics::VariantValueVisitor{name, json, allocator}, value);
        }
    }
    return true;
}

std::string formatLogEventTime(std::chrono::system_clock::time_point time, bool utc)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    if (utc)
        ::gmtime_r(&seconds, &parts);
    else
        ::localtime_r(&seconds, &parts);
    // This is negative for times before the epoch, so it is corrected below: -250 becomes 750.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    char buffer[32];
    // Produces "YYYY-MM-DDTHH:MM:SS", to which ".mmm" is appended as three zero-padded digits.
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &parts);
    return fmt::format("{}.{:03}", std::string_view(buffer, length), millis < 0 ? millis + 1000 : millis);
}

} // namespace common
