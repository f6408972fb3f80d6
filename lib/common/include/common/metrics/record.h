#pragma once
// Metric records: a tag naming an event plus named values.
//
// A record is logged through a component logger as its JSON text; the log
// sinks recognise that text and show the record's readable form
// ("tag=<tag>, key="value", ...") or carry its tag and values in the JSON log
// event.

#include <map>
#include <string>
#include <string_view>
#include <variant>

#include <rapidjson/fwd.h>

namespace common::metrics {

using Value = std::variant<unsigned int, int, long long, unsigned long long, float, double, std::string>;
using Values = std::map<std::string, Value>;

class Record {
public:
    Record() = default;
    explicit Record(std::string tag) : tag(std::move(tag)) {}

    Record& add(std::string key, Value value)
    {
        values.insert_or_assign(std::move(key), std::move(value));
        return *this;
    }

    // {"tag": ..., <key>: <value>...} in key order. Strings are referenced, not
    // copied: the record must outlive the JSON value. Always true.
    bool ToJSON(rapidjson::Value& json, rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>& allocator) const;
    // Reads what ToJSON wrote. Non-negative integers below 2^32 come back as
    // unsigned int; members that are neither numbers nor strings are ignored.
    bool FromJSON(rapidjson::Value const& json);
    // "tag=<tag>" then ", <key>=\"<value>\"" per value.
    std::string toMessage() const;

    std::string tag;
    Values values;
};

// Writes one value into a JSON object under `key` (by reference, not copied).
struct VariantValueVisitor {
    rapidjson::Value const& key;
    rapidjson::Value& target;
    rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>& allocator;

    void operator()(unsigned int value) const;
    void operator()(int value) const;
    void operator()(long long value) const;
    void operator()(unsigned long long value) const;
    void operator()(float value) const;
    void operator()(double value) const;
    void operator()(std::string const& value) const;
};

// The readable form of one value as an output stream writes it.
std::string valueToText(Value const& value);

// Reads `text` as a metric record: a JSON object with a string "tag" member.
// Returns false for anything else. When `parseError` is given it receives the
// parser's message for text that is not JSON at all (empty otherwise).
bool parseRecord(std::string_view text, Record& record, std::string* parseError = nullptr);

} // namespace common::metrics

namespace persistence {
// Reads a metric record; logs "Unable to convert json: ..." through the
// "json_deserialize" logger when the text is not JSON.
bool json_deserialize(std::string const& text, common::metrics::Record& record);
} // namespace persistence
