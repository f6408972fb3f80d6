#pragma once
// Records to compact JSON texts and back.
//
// Writing: json_serialize builds the whole JSON tree first and emits it only
// when every member could be written, so a failed write (a NaN or infinite
// float or double) leaves no partial text and the output string untouched.
//
// Reading: json_deserialize parses the text (a syntax error is logged as
// "Unable to convert json: <text>, error: <reason>" by the logger
// "json_deserialize") and fills the record. Reading is lenient about missing
// members and strict about types: a member whose JSON value does not fit its
// type (a string for a bool, 65536 for a 16-bit port, 2.0 for an integer)
// fails the read. Records and the top-level object are filled in place, so a
// failed read may leave them partly updated; vectors, optionals, maps and
// variants change only when their whole value was read.
//
// JSON form of each member kind:
//   std::string            string, bytes as they are
//   std::wstring           string, UTF-32 units as UTF-8 (invalid units dropped)
//   bool                   true / false
//   integers, enums        integer within the type's (underlying type's) range
//   float, double          number; reading takes integers too
//   system_clock time      "YYYY-MM-DDTHH:MM:SS", UTC, whole seconds
//   record (Persist)       object with the members in Persist order
//   boost::optional<T>     null when empty, else T's form
//   std::vector<T>         array
//   std::map<string, T>    object, one member per entry in key order
//   std::variant<...>      the alternative's object with "$" (its type name,
//                          see type_name.h) appended last; an alternative
//                          whose form is not an object is wrapped as
//                          {"$v": form, "$": name}
// Types with ToJSON/FromJSON members write and read themselves.
//
// Parsing is iterative: the nesting depth of a text cannot exhaust the stack.
//
// This header pulls in RapidJSON: include it in .cpp files only.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/optional/optional.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/json/json_serialize.h"
#include "persistence/persist.h"
#include "persistence/type_name.h"

namespace persistence {

using Allocator = rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>;
using Value = rapidjson::GenericValue<rapidjson::UTF8<>, Allocator>;

template <class T>
concept WritesJson = common::util::WritesJson<T>;

template <class T>
concept ReadsJson = requires(T& object, Value const& value) {
    { object.FromJSON(value) } -> std::convertible_to<bool>;
};

namespace detail {

template <class T>
inline constexpr bool isTimePoint = false;
template <class Duration>
inline constexpr bool isTimePoint<std::chrono::time_point<std::chrono::system_clock, Duration>> = true;

// Parses up to the first NUL. On a syntax error logs it (when asked) and
// returns false.
bool parse(std::string const& text, rapidjson::Document& document, bool logError);

// The leaves of the value writers and readers, kept out of line so that the
// many records' Persist instantiations stay small.
void appendMember(Value& object, const char* name, Value& value, Allocator& allocator);
// The first member of that name, or null.
Value const* findMember(Value const& object, const char* name);
void setString(Value& out, const char* text, std::size_t length, Allocator& allocator);
bool getString(Value const& value, std::string& out);
void setWideString(Value& out, std::wstring const& text, Allocator& allocator);
bool getWideString(Value const& value, std::wstring& out);
bool getBool(Value const& value, bool& out);
// An integer (no fraction, no exponent) within [min, max].
bool getSigned(Value const& value, std::int64_t min, std::int64_t max, std::int64_t& out);
bool getUnsigned(Value const& value, std::uint64_t max, std::uint64_t& out);
// False for NaN and infinities.
bool setNumber(Value& out, double number);
bool getNumber(Value const& value, double& out);
bool getFloat(Value const& value, float& out);
// "YYYY-MM-DDTHH:MM:SS" of whole seconds since 1970, UTC.
bool setTime(Value& out, std::int64_t secondsSince1970, Allocator& allocator);
bool getTime(Value const& value, std::int64_t& secondsSince1970);
void startArray(Value& out, std::size_t size, Allocator& allocator);
void pushBack(Value& array, Value& item, Allocator& allocator);
// Turns an alternative's form into the variant's: "$" appended to an object,
// anything else wrapped as {"$v": form}.
void tagAlternative(Value& out, Value& form, std::string_view typeName, Allocator& allocator);
// The "$" text and the payload ("$v", or the object itself) of a variant's
// form; false when it has no string "$".
bool readAlternativeTag(Value const& value, std::string_view& typeName, Value const*& payload);

} // namespace detail

// Value writer of T: builds T's JSON form in `out`. False only when a float or
// double inside is NaN or infinite.
template <class T>
struct JSONSerializer {
    Allocator& allocator;

    bool operator()(T const& object, Value& out) const;
};

// Value reader of T: fills `object` from `value`; false when the value is not
// of T's form.
template <class T>
struct JSONDeserializer {
    bool operator()(Value const& value, T& object) const;
};

// Writer archive: appends each member handed over to `object`.
class JsonSerializationWriter {
public:
    JsonSerializationWriter(Value& object, Allocator& allocator) : object_(object), allocator_(allocator) {}

    // After the first member that cannot be written nothing more is written
    // and ok() stays false.
    template <bool Optional, class T>
    JsonSerializationWriter& operator&(member_variable<Optional, T> const& member)
    {
        if (!ok_)
            return *this;
        Value value;
        ok_ = JSONSerializer<T>{allocator_}(std::as_const(*member.value), value);
        if (ok_)
            detail::appendMember(object_, member.name, value, allocator_);
        return *this;
    }

    bool ok() const { return ok_; }

private:
    Value& object_;
    Allocator& allocator_;
    bool ok_ = true;
};

// Reader archive: fills each member handed over from the object `value`.
// Reading goes on after a failing member; ok() tells whether all succeeded.
class JsonSerializationReader {
public:
    explicit JsonSerializationReader(Value const& value) : value_(&value), ok_(value.IsObject()) {}

    template <bool Optional, class T>
    JsonSerializationReader& operator&(member_variable<Optional, T> const& member)
    {
        if (!value_->IsObject())
            return *this;
        Value const* found = detail::findMember(*value_, member.name);
        if (!found) {
            if constexpr (!Optional)
                ok_ = false;
            return *this;
        }
        if (!JSONDeserializer<T>{}(*found, *member.value))
            ok_ = false;
        return *this;
    }

    bool ok() const { return ok_; }

private:
    Value const* value_;
    bool ok_;
};

// ---- scalars, records and self-writing types ----

template <class T>
bool JSONSerializer<T>::operator()(T const& object, Value& out) const
{
    if constexpr (WritesJson<T>) {
        return object.ToJSON(out, allocator);
    } else if constexpr (Record<T>) {
        out.SetObject();
        JsonSerializationWriter archive(out, allocator);
        // Persist is one body for both directions; the writer only reads.
        persist(archive, const_cast<T&>(object));
        return archive.ok();
    } else if constexpr (std::is_same_v<T, std::string>) {
        detail::setString(out, object.data(), object.size(), allocator);
        return true;
    } else if constexpr (std::is_same_v<T, std::wstring>) {
        detail::setWideString(out, object, allocator);
        return true;
    } else if constexpr (std::is_same_v<T, bool>) {
        out.SetBool(object);
        return true;
    } else if constexpr (std::is_enum_v<T>) {
        using Number = std::underlying_type_t<T>;
        return JSONSerializer<Number>{allocator}(static_cast<Number>(object), out);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        out.SetInt64(object);
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        out.SetUint64(object);
        return true;
    } else if constexpr (std::is_floating_point_v<T>) {
        return detail::setNumber(out, static_cast<double>(object));
    } else if constexpr (detail::isTimePoint<T>) {
        return detail::setTime(out, std::chrono::system_clock::to_time_t(object), allocator);
    } else {
        static_assert(sizeof(T) == 0, "no JSON form for this type");
    }
}

template <class T>
bool JSONDeserializer<T>::operator()(Value const& value, T& object) const
{
    if constexpr (ReadsJson<T>) {
        return object.FromJSON(value);
    } else if constexpr (Record<T>) {
        JsonSerializationReader archive(value);
        persist(archive, object);
        return archive.ok();
    } else if constexpr (std::is_same_v<T, std::string>) {
        return detail::getString(value, object);
    } else if constexpr (std::is_same_v<T, std::wstring>) {
        return detail::getWideString(value, object);
    } else if constexpr (std::is_same_v<T, bool>) {
        return detail::getBool(value, object);
    } else if constexpr (std::is_enum_v<T>) {
        std::underlying_type_t<T> number{};
        if (!JSONDeserializer<std::underlying_type_t<T>>{}(value, number))
            return false;
        object = static_cast<T>(number);
        return true;
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        std::int64_t number = 0;
        if (!detail::getSigned(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), number))
            return false;
        object = static_cast<T>(number);
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        std::uint64_t number = 0;
        if (!detail::getUnsigned(value, std::numeric_limits<T>::max(), number))
            return false;
        object = static_cast<T>(number);
        return true;
    } else if constexpr (std::is_same_v<T, float>) {
        return detail::getFloat(value, object);
    } else if constexpr (std::is_floating_point_v<T>) {
        double number = 0;
        if (!detail::getNumber(value, number))
            return false;
        object = static_cast<T>(number);
        return true;
    } else if constexpr (detail::isTimePoint<T>) {
        std::int64_t seconds = 0;
        if (!detail::getTime(value, seconds))
            return false;
        object = std::chrono::time_point_cast<typename T::duration>(std::chrono::system_clock::from_time_t(seconds));
        return true;
    } else {
        static_assert(sizeof(T) == 0, "no JSON form for this type");
    }
}

// ---- containers ----

template <class T>
struct JSONSerializer<boost::optional<T>> {
    Allocator& allocator;

    bool operator()(boost::optional<T> const& object, Value& out) const
    {
        if (!object) {
            out.SetNull();
            return true;
        }
        return JSONSerializer<T>{allocator}(*object, out);
    }
};

template <class T>
struct JSONDeserializer<boost::optional<T>> {
    // null leaves the optional as it was.
    bool operator()(Value const& value, boost::optional<T>& object) const
    {
        if (value.IsNull())
            return true;
        T read{};
        if (!JSONDeserializer<T>{}(value, read))
            return false;
        object = std::move(read);
        return true;
    }
};

template <class T>
struct JSONSerializer<std::vector<T>> {
    Allocator& allocator;

    bool operator()(std::vector<T> const& object, Value& out) const
    {
        detail::startArray(out, object.size(), allocator);
        for (auto const& element : object) {
            Value item;
            if (!JSONSerializer<T>{allocator}(element, item))
                return false;
            detail::pushBack(out, item, allocator);
        }
        return true;
    }
};

template <class T>
struct JSONDeserializer<std::vector<T>> {
    bool operator()(Value const& value, std::vector<T>& object) const
    {
        if (!value.IsArray())
            return false;
        std::vector<T> read;
        read.reserve(value.Size());
        for (auto const& item : value.GetArray()) {
            T element{};
            if (!JSONDeserializer<T>{}(item, element))
                return false;
            read.push_back(std::move(element));
        }
        object = std::move(read);
        return true;
    }
};

template <class T>
struct JSONSerializer<std::map<std::string, T>> {
    Allocator& allocator;

    bool operator()(std::map<std::string, T> const& object, Value& out) const
    {
        out.SetObject();
        for (auto const& [key, element] : object) {
            Value item;
            if (!JSONSerializer<T>{allocator}(element, item))
                return false;
            Value name(key.data(), static_cast<rapidjson::SizeType>(key.size()), allocator);
            out.AddMember(name, item, allocator);
        }
        return true;
    }
};

template <class T>
struct JSONDeserializer<std::map<std::string, T>> {
    // Each member overwrites the entry of its name, in input order (of equal
    // names the last counts); other entries stay. The map changes only when
    // every member was read.
    bool operator()(Value const& value, std::map<std::string, T>& object) const
    {
        if (!value.IsObject())
            return false;
        std::map<std::string, T> read;
        for (auto const& member : value.GetObject()) {
            T element{};
            if (!JSONDeserializer<T>{}(member.value, element))
                return false;
            read.insert_or_assign(std::string(member.name.GetString(), member.name.GetStringLength()),
                                  std::move(element));
        }
        for (auto& [key, element] : read)
            object.insert_or_assign(key, std::move(element));
        return true;
    }
};

template <class... Alternatives>
struct JSONSerializer<std::variant<Alternatives...>> {
    using Variant = std::variant<Alternatives...>;

    Allocator& allocator;

    struct VariantVisitor {
        Value* output;
        Allocator* allocator;

        template <class Alternative>
        bool operator()(Alternative const& alternative) const
        {
            Value form;
            if (!JSONSerializer<Alternative>{*allocator}(alternative, form))
                return false;
            detail::tagAlternative(*output, form, raw_type_name<Alternative>(), *allocator);
            return true;
        }
    };

    bool operator()(Variant const& object, Value& out) const
    {
        return write(object, out, std::index_sequence_for<Alternatives...>{});
    }

private:
    // By index rather than std::visit: far cheaper to compile for the
    // catalogue's 110 alternatives.
    template <std::size_t... Index>
    bool write(Variant const& object, Value& out, std::index_sequence<Index...>) const
    {
        const VariantVisitor visitor{&out, &allocator};
        bool written = false;
        static_cast<void>(((object.index() == Index && (written = visitor(*std::get_if<Index>(&object)), true)) || ...));
        return written;
    }
};

template <class... Alternatives>
struct JSONDeserializer<std::variant<Alternatives...>> {
    using Variant = std::variant<Alternatives...>;

    struct VariantTypeVisitor {
        std::string_view typeName; // the "$" text
        Value const* payload;
        Variant* target;

        // The alternative named "$" whose members read; only then does the
        // variant change.
        template <class Alternative>
        bool deserializeVariant() const
        {
            if (raw_type_name<Alternative>() != typeName)
                return false;
            Alternative read{};
            if (!JSONDeserializer<Alternative>{}(*payload, read))
                return false;
            target->template emplace<Alternative>(std::move(read));
            return true;
        }

        template <class... Candidates>
        bool deserializeVariants() const
        {
            return (deserializeVariant<Candidates>() || ...);
        }
    };

    bool operator()(Value const& value, Variant& object) const
    {
        VariantTypeVisitor visitor{{}, nullptr, &object};
        if (!detail::readAlternativeTag(value, visitor.typeName, visitor.payload))
            return false;
        return visitor.template deserializeVariants<Alternatives...>();
    }
};

// ---- entry points ----

namespace detail {
template <class T>
struct HasJsonForm
    : std::bool_constant<WritesJson<T> || Record<T> || std::is_same_v<T, std::string> ||
                         std::is_same_v<T, std::wstring> || std::is_arithmetic_v<T> || std::is_enum_v<T> ||
                         isTimePoint<T>> {};
template <class T>
struct HasJsonForm<boost::optional<T>> : HasJsonForm<T> {};
template <class T>
struct HasJsonForm<std::vector<T>> : HasJsonForm<T> {};
template <class T>
struct HasJsonForm<std::map<std::string, T>> : HasJsonForm<T> {};
template <class... Alternatives>
struct HasJsonForm<std::variant<Alternatives...>> : std::conjunction<HasJsonForm<Alternatives>...> {};
} // namespace detail

// Types the family can write.
template <class T>
concept Writable = detail::HasJsonForm<T>::value;

// Emits the object's JSON form to `writer`; false (nothing emitted) when it
// cannot be written.
template <class T>
bool json_serialize(T const& object, rapidjson::Writer<rapidjson::StringBuffer>& writer)
{
    rapidjson::Document document; // its pool allocates 64 KiB chunks
    if (!JSONSerializer<T>{document.GetAllocator()}(object, document))
        return false;
    document.Accept(writer);
    return true;
}

// The object's compact JSON text into `out`; false (and `out` untouched) when
// it cannot be written.
template <class T>
bool json_serialize(T const& object, std::string& out)
{
    rapidjson::StringBuffer buffer(nullptr, 256);
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    if (!json_serialize(object, writer))
        return false;
    out.assign(buffer.GetString(), buffer.GetSize());
    return true;
}

// Reads an already parsed value into the object; never logs.
template <class T>
bool json_deserialize(Value const& value, T& object)
{
    return JSONDeserializer<T>{}(value, object);
}

// Parses `text` (up to its first NUL) and fills the object. A syntax error is
// logged; every other failure is only the result.
template <class T>
bool json_deserialize(std::string const& text, T& object)
{
    rapidjson::Document document;
    if (!detail::parse(text, document, true))
        return false;
    return JSONDeserializer<T>{}(document, object);
}

// Appends one T per element of the root array, each read as far as it goes,
// whatever that read reports. False, with nothing appended and nothing
// logged, only when the text is not JSON.
template <Record T>
bool json_array_deserialize(std::string const& text, std::vector<T>& out)
{
    rapidjson::Document document;
    if (!detail::parse(text, document, false))
        return false;
    if (!document.IsArray())
        return true;
    out.reserve(out.size() + document.Size());
    for (auto const& item : document.GetArray()) {
        T element{};
        JSONDeserializer<T>{}(item, element);
        out.push_back(std::move(element));
    }
    return true;
}

} // namespace persistence

namespace common::util {

// The other half of common::util::json_serialize: records and everything else
// the persistence family writes. Types with ToJSON take the overload in
// common/json/json_serialize.h.
template <class T>
    requires(!WritesJson<T> && persistence::Writable<T>)
bool json_serialize(T const& object, std::string& out)
{
    return persistence::json_serialize(object, out);
}

} // namespace common::util
