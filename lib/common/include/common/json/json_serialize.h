#pragma once
// Writes a value as compact JSON text.
//
// This header covers types that describe themselves (a ToJSON member). Records
// that declare their members in Persist, and the other kinds the persistence
// family writes, take the overload in persistence/json_persistence.h of
// lib/persistence; include that header where such types are written.

#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace common::util {

template <class T>
concept WritesJson = requires(T const& object, rapidjson::Value& value, rapidjson::Document::AllocatorType& allocator) {
    { object.ToJSON(value, allocator) } -> std::convertible_to<bool>;
};

// False when ToJSON reports failure; `out` receives the text only on success.
template <WritesJson T>
bool json_serialize(T const& object, std::string& out)
{
    rapidjson::Document document; // memory pool of 65536-byte chunks
    if (!object.ToJSON(document, document.GetAllocator()))
        return false;
    rapidjson::StringBuffer buffer(nullptr, 256);
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    if (!document.Accept(writer))
        return false;
    out.assign(buffer.GetString(), buffer.GetSize());
    return true;
}

} // namespace common::util
