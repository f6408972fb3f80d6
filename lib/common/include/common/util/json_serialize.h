#pragma once
// Writes a record that can describe itself as JSON (a ToJSON member) as
// compact JSON text.

#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace common::util {

template <class T>
concept WritesJson = requires(T const& object, rapidjson::Value& value, rapidjson::Document::AllocatorType& allocator) {
    { object.ToJSON(value, allocator) } -> std::convertible_to<bool>;
};

// Returns the result of ToJSON, or false when the value cannot be written as
// JSON (a NaN, for one); `out` receives the text only when it could be written.
template <WritesJson T>
bool json_serialize(T const& object, std::string& out)
{
    rapidjson::Document document; // memory pool of 65536-byte chunks
    const bool filled = object.ToJSON(document, document.GetAllocator());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    if (!document.Accept(writer))
        return false;
    out.assign(buffer.GetString(), buffer.GetSize());
    return filled;
}

} // namespace common::util
