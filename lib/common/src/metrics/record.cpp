/*
 * Converts metrics records, a tag plus named variant values, to and from rapidjson values. ToJSON
 * writes the tag and then each value, with VariantValueVisitor picking the JSON kind from the
 * variant alternative. FromJSON reads the values back, trying the narrowest number kind first.
 * parseRecord accepts text only when it is a JSON object with a string tag, and toMessage renders
 * the record as key="value" text.
 */
#include "common/metrics/record.h"

#include <limits>
#include <sstream>

#include <rapidjson/document.h>

#include "jsontext/parse.h"

namespace common::metrics {
namespace {

rapidjson::Value::StringRefType refOf(std::string const& text)
{
    // Points at the string's bytes without copying and with an explicit length, so any JSON value
    // built from it is valid only while that string lives unchanged.
    return rapidjson::StringRef(text.data(), text.size());
}

} // namespace

void VariantValueVisitor::operator()(unsigned int value) const
{
    // Each overload adds one member named key to target. The variant alternative picks the JSON
    // kind, with long long and unsigned long long going through the 64-bit constructors.
    target.AddMember(rapidjson::Value(key, allocator), rapidjson::Value(value), allocator);
}
void VariantValueVisitor::operator()(int value) const
{
    target.AddMember(rapidjson::Value(key, allocator), rapidjson::Value(value), allocator);
}
void VariantValueVisitor::operator()(long long value) const
{
    target.AddMember(rapidjson::Value(key, allocator), rapidjson::Value(static_cast<int64_t>(value)), allocator);
}
void VariantValueVisitor::operator()(unsigned long long value) const
{
    target.AddMember(rapidjson::Value(key, allocator), rapidjson::Value(static_cast<uint64_t>(value)), allocator);
}
void VariantValueVisitor::operator()(float value) const
{
    // Widened to double, so FromJSON reads the value back as double, never as float.
    target.AddMember(rapidjson::Value(key, allocator), rapidjson::Value(static_cast<double>(value)), allocator);
}
void VariantValueVisitor::operator()(double value) const
{
    target.AddMember(rapidjson::Value(key, allocator), rapidjson::Value(value), allocator);
}
void VariantValueVisitor::operator()(std::string const& value) const
{
    // The string is referenced, not copied, as is the tag below; the Record must outlive the JSON
    // value and its writing.
    target.AddMember(rapidjson::Value(key, allocator), rapidjson::Value(refOf(value)), allocator);
}

bool Record::ToJSON(rapidjson::Value& json, rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>& allocator) const
{
    // Clears whatever json held before.
    json.SetObject();
    json.AddMember("tag", rapidjson::Value(refOf(tag)), allocator);
    for (auto const& [key, value] : values) {
        // A string reference: the key is not copied.
        const rapidjson::Value name(refOf(key));
        std::visit(VariantValueVisitor{name, json, allocator}, value);
    }
    return true;
}

bool Record::FromJSON(rapidjson::Value const& json)
{
    // Fails only for a non-object, leaving the record untouched. Members merge into the existing
    // values with later duplicates winning, and a non-string tag is ignored.
    if (!json.IsObject())
        return false;
    for (auto const& member : json.GetObject()) {
        std::string name(member.name.GetString(), member.name.GetStringLength());
        auto const& value = member.value;
        if (name == "tag") {
            if (value.IsString())
                tag.assign(value.GetString(), value.GetStringLength());
            continue;
        }
        // The checks run narrowest first: 5 becomes unsigned int, -5 int, 5000000000 unsigned long
        // long, -5000000000 long long, and 1.5 double. So an int that ToJSON wrote as 5 comes back
        // as unsigned int.
        if (value.IsUint())
            values.insert_or_assign(std::move(name), value.GetUint());
        else if (value.IsInt())
            values.insert_or_assign(std::move(name), value.GetInt());
        else if (value.IsUint64())
            values.insert_or_assign(std::move(name), static_cast<unsigned long long>(value.GetUint64()));
        else if (value.IsInt64())
            values.insert_or_assign(std::move(name), static_cast<long long>(value.GetInt64()));
        else if (value.IsNumber())
            values.insert_or_assign(std::move(name), value.GetDouble());
        else if (value.IsString())
            values.insert_or_assign(std::move(name), std::string(value.GetString(), value.GetStringLength()));
        // Booleans, null, arrays and objects are never written by ToJSON.
    }
    return true;
}

std::string valueToText(Value const& value)
{
    return std::visit(
        [](auto const& v) {
            // Uses stream defaults, so a double prints with six significant digits: 3.14159265
            // becomes 3.14159.
            std::ostringstream stream;
            stream << v;
            return stream.str();
        },
        value);
}

std::string Record::toMessage() const
{
    // Example: tag t with a=1 and b=x gives tag=t, a="1", b="x", in the iteration order of values.
    std::string message = "tag=" + tag;
    for (auto const& [key, value] : values)
        message += ", " + key + "=\"" + valueToText(value) + "\"";
    return message;
}

bool parseRecord(std::string_view text, Record& record, std::string* parseError)
{
    // The error is cleared first and set only when the text is not valid JSON. Well-formed JSON
    // that is not a record returns false with the error left empty, which tells plain text apart
    // from broken JSON.
    if (parseError)
        parseError->clear();
    rapidjson::Document document;
    if (const auto parsed = jsontext::parse(document, text); !parsed) {
        if (parseError)
            *parseError = parsed.message();
        return false;
    }
    // Only an object with a string tag is a record; other JSON is plain text.
    // MemberEnd() of anything but an object is a failed assertion.
    if (!document.IsObject())
        return false;
    const auto tag = document.FindMember("tag");
    if (tag == document.MemberEnd() || !tag->value.IsString())
        return false;
    // The record is not cleared first, so it merges with whatever it already held.
    return record.FromJSON(document);
}

} // namespace common::metrics
