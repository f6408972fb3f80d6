#include "common/logging/json_log_event.h"

#include <rapidjson/document.h>

namespace common {

bool JsonLogEvent::ToJSON(rapidjson::Value& json,
                          rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>& allocator) const
{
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
    if (!tag.empty()) {
        json.AddMember("tag", ref(tag), allocator);
        for (auto const& [key, value] : values) {
            const rapidjson::Value name(ref(key));
            std::visit(metrics::VariantValueVisitor{name, json, allocator}, value);
        }
    }
    return true;
}

} // namespace common
