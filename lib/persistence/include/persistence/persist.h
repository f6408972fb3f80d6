#pragma once
// How a record describes its members to the JSON persistence family.
//
// A record declares its members once, in a member template Persist; the same
// body serves writing and reading:
//
//   struct Point {
//       std::int32_t x = 0;
//       std::int32_t y = 0;
//
//       template <class Archive>
//       void Persist(Archive& archive)
//       {
//           archive & persistence::member("x", x) & persistence::member("y", y);
//       }
//   };
//
// Members are written in the order Persist hands them over. When reading, a
// member missing from the input keeps its value; a required_member missing
// from the input fails the read.
//
// This header is light on purpose: record declarations include it, the JSON
// machinery (persistence/json_persistence.h) is included only where texts are
// written or read.

#include <cstddef>

namespace persistence {

// One member as a record hands it to an archive. `name` must outlive the JSON
// document (the writer refers to it without copying): always a string literal.
template <bool Optional, class T>
struct member_variable {
    static constexpr bool optional = Optional;
    const char* name;
    T* value;
};

template <class T, std::size_t N>
constexpr member_variable<true, T> member(const char (&name)[N], T& value)
{
    return {name, &value};
}

template <class T, std::size_t N>
constexpr member_variable<false, T> required_member(const char (&name)[N], T& value)
{
    return {name, &value};
}

// Base of the records without members.
struct NoMembers {
    template <class Archive>
    void Persist(Archive&)
    {
    }
};

// Records whose own header cannot see this one (types of lower modules)
// describe their members in a specialisation instead of a Persist member:
//
//   template <>
//   struct RecordTraits<common::shapes::Resolution> {
//       template <class Archive>
//       static void Persist(Archive& archive, common::shapes::Resolution& r) { ... }
//   };
//
// The specialisation must be visible wherever such a record is written or read.
template <class T>
struct RecordTraits;

namespace detail {
// Stands for any archive when telling records apart at compile time.
struct ArchiveProbe {
    template <bool Optional, class T>
    ArchiveProbe& operator&(member_variable<Optional, T> const&);
};
} // namespace detail

template <class T>
concept HasPersistMember = requires(T& record, detail::ArchiveProbe& archive) { record.Persist(archive); };

template <class T>
concept HasRecordTraits =
    requires(T& record, detail::ArchiveProbe& archive) { RecordTraits<T>::Persist(archive, record); };

template <class T>
concept Record = HasPersistMember<T> || HasRecordTraits<T>;

// Hands the record's members to the archive.
template <Record T, class Archive>
void persist(Archive& archive, T& record)
{
    if constexpr (HasPersistMember<T>)
        record.Persist(archive);
    else
        RecordTraits<T>::Persist(archive, record);
}

} // namespace persistence
