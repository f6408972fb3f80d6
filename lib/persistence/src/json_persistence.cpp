/*
 * Holds the out-of-line leaves that the header's value writers and readers call: parsing with
 * optional logging, checked conversions between RapidJSON values and strings, bools, numbers and
 * times, and the "$" tagging of variant alternatives. Writers put their results into values that
 * use the caller's allocator pool. Readers check a value's JSON type and range before assigning,
 * and leave the output untouched when a check fails. Times go out through gmtime_r and strftime
 * and come back through timegm, and a text is accepted only if its fields survive that round trip.
 */
#include "persistence/json_persistence.h"

#include <cmath>
#include <ctime>

#include "common/logging/ilogger.h"
#include "common/util/encoding.h"
#include "jsontext/parse.h"

namespace persistence::detail {
namespace {

bool formatIsoTime(std::int64_t secondsSince1970, std::string& out)
{
    const std::time_t seconds = static_cast<std::time_t>(secondsSince1970);
    std::tm utc{};
    // gmtime_r fails when the seconds give a year that std::tm cannot hold; the caller then
    // reports the time as not writable.
    if (!gmtime_r(&seconds, &utc))
        return false;
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // strftime returns 0 when the text would not fit the buffer, so an over-long result fails
    // instead of being cut short.
    if (length == 0)
        return false;
    out.assign(text, length);
    return true;
}

bool parseIsoTime(std::string_view text, std::int64_t& secondsSince1970)
{
    // Exactly "YYYY-MM-DDTHH:MM:SS".
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
    if (text.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i])
            return false;
    }
    // The shape check above lets only digits reach this point, so there is no sign to handle and
    // four digits reach at most 9999.
    auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    std::tm utc{};
    // std::tm counts years from 1900 and months from 0.
    utc.tm_year = number(0, 4) - 1900;
    utc.tm_mon = number(5, 2) - 1;
    utc.tm_mday = number(8, 2);
    utc.tm_hour = number(11, 2);
    utc.tm_min = number(14, 2);
    utc.tm_sec = number(17, 2);
    // timegm rewrites `utc` in place, so the fields as given are copied first for the comparison
    // below.
    const std::tm given = utc;
    const std::time_t seconds = timegm(&utc);
    // timegm normalises out-of-range fields (month 13, second 61): refuse them.
    if (utc.tm_year != given.tm_year || utc.tm_mon != given.tm_mon || utc.tm_mday != given.tm_mday ||
        utc.tm_hour != given.tm_hour || utc.tm_min != given.tm_min || utc.tm_sec != given.tm_sec)
        return false;
    // The output is assigned only here, so any failure leaves the caller's value as it was.
    secondsSince1970 = seconds;
    return true;
}

} // namespace

bool parse(std::string const& text, rapidjson::Document& document, bool logError)
{
    const auto parsed = jsontext::parse(document, text);
    if (parsed)
        return true;
    // json_array_deserialize passes false, so text that is not JSON fails there without a log
    // entry.
    if (logError)
        common::ILogger::create("json_deserialize")
            ->error("Unable to convert json: %s, error: %s", text.c_str(), parsed.message().c_str());
    return false;
}

void appendMember(Value& object, const char* name, Value& value, Allocator& allocator)
{
    // The name is a literal: referred to, not copied.
    object.AddMember(rapidjson::StringRef(name), value, allocator);
}

Value const* findMember(Value const& object, const char* name)
{
    const auto found = object.FindMember(name); // searches from the front
    return found == object.MemberEnd() ? nullptr : &found->value;
}

void setString(Value& out, const char* text, std::size_t length, Allocator& allocator)
{
    // Passing the allocator makes RapidJSON copy the bytes into the pool, so `text` may be freed
    // afterwards.
    out.SetString(text, static_cast<rapidjson::SizeType>(length), allocator);
}

bool getString(Value const& value, std::string& out)
{
    if (!value.IsString())
        return false;
    out.assign(value.GetString(), value.GetStringLength());
    return true;
}

void setWideString(Value& out, std::wstring const& text, Allocator& allocator)
{
    const std::string utf8 = common::util::toString(text);
    setString(out, utf8.data(), utf8.size(), allocator);
}

bool getWideString(Value const& value, std::wstring& out)
{
    if (!value.IsString())
        return false;
    out = common::util::toWideString(std::string(value.GetString(), value.GetStringLength()));
    return true;
}

bool getBool(Value const& value, bool& out)
{
    if (!value.IsBool())
        return false;
    out = value.GetBool();
    return true;
}

bool getSigned(Value const& value, std::int64_t min, std::int64_t max, std::int64_t& out)
{
    // The parser marks only numbers without fraction or exponent as integers.
    if (!value.IsInt64())
        return false;
    const std::int64_t number = value.GetInt64();
    // For a 16-bit signed member the range is [-32768, 32767], so 65536 fails here, while 2.0 has
    // already failed IsInt64.
    if (number < min || number > max)
        return false;
    out = number;
    return true;
}

bool getUnsigned(Value const& value, std::uint64_t max, std::uint64_t& out)
{
    // A negative number is not a Uint64, so -1 fails for every unsigned member.
    if (!value.IsUint64())
        return false;
    const std::uint64_t number = value.GetUint64();
    if (number > max)
        return false;
    out = number;
    return true;
}

bool setNumber(Value& out, double number)
{
    if (!std::isfinite(number))
        return false;
    out.SetDouble(number);
    return true;
}

bool getNumber(Value const& value, double& out)
{
    if (!value.IsNumber())
        return false;
    // GetDouble also converts integer values, so 3 reads as 3.0.
    out = value.GetDouble();
    return true;
}

bool getFloat(Value const& value, float& out)
{
    double number = 0;
    if (!getNumber(value, number))
        return false;
    // Beyond float's range a number becomes an infinity, explicitly.
    constexpr float largest = std::numeric_limits<float>::max();
    constexpr float infinity = std::numeric_limits<float>::infinity();
    out = number > largest ? infinity : number < -largest ? -infinity : static_cast<float>(number);
    return true;
}

bool setTime(Value& out, std::int64_t secondsSince1970, Allocator& allocator)
{
    std::string text;
    if (!formatIsoTime(secondsSince1970, text))
        return false;
    setString(out, text.data(), text.size(), allocator);
    return true;
}

bool getTime(Value const& value, std::int64_t& secondsSince1970)
{
    return value.IsString() && parseIsoTime({value.GetString(), value.GetStringLength()}, secondsSince1970);
}

void startArray(Value& out, std::size_t size, Allocator& allocator)
{
    out.SetArray();
    // Reserving once up front avoids regrowing the array for each pushBack.
    out.Reserve(static_cast<rapidjson::SizeType>(size), allocator);
}

void pushBack(Value& array, Value& item, Allocator& allocator)
{
    // PushBack moves `item` into the array and leaves it null.
    array.PushBack(item, allocator);
}

void tagAlternative(Value& out, Value& form, std::string_view typeName, Allocator& allocator)
{
    if (form.IsObject()) {
        out = form; // moves
    } else {
        out.SetObject();
        // A literal name is referred to, not copied.
        out.AddMember("$v", form, allocator);
    }
    Value name(typeName.data(), static_cast<rapidjson::SizeType>(typeName.size()), allocator);
    // The name is copied into the pool and added after the alternative's own members, so "$" comes
    // last.
    out.AddMember("$", name, allocator);
}

bool readAlternativeTag(Value const& value, std::string_view& typeName, Value const*& payload)
{
    if (!value.IsObject())
        return false;
    Value const* type = findMember(value, "$");
    if (!type || !type->IsString())
        return false;
    typeName = {type->GetString(), type->GetStringLength()};
    Value const* wrapped = findMember(value, "$v");
    // Without "$v", the object itself is the payload; the record reader looks members up by name,
    // so the extra "$" is ignored.
    payload = wrapped ? wrapped : &value;
    return true;
}

} // namespace persistence::detail
