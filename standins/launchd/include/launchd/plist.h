#pragma once
// A reader for XML property lists (version 1.0): one <plist> element holding
// one value, where a value is <dict>, <array>, <string>, <integer>, <real>,
// <date>, <data>, <true/> or <false/>.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launchd {

struct PlistEntry;

struct PlistValue {
    enum class Type { String, Integer, Real, Date, Data, Boolean, Array, Dict };

    Type type = Type::String;
    std::string text;                                          // scalar types: the element's text
    bool boolean = false;                                      // Boolean
    std::vector<PlistValue> items;                             // Array
    std::vector<PlistEntry> entries;                           // Dict, in file order

    // The value of a dictionary key (the last one when a key repeats), or
    // nullptr when absent or when this is no dictionary.
    PlistValue const* find(std::string_view key) const;
};

// One key of a dictionary. Not a std::pair: a pair may not hold the type
// that is still being declared.
struct PlistEntry {
    std::string key;
    PlistValue value;
};

struct PlistResult {
    std::optional<PlistValue> value;
    std::string error;  // why there is no value
};

// Parses a whole document. Malformed XML, unknown elements, stray text and
// nesting deeper than a sane limit give an error, never an exception.
PlistResult parsePlist(std::string_view xml);

} // namespace launchd
