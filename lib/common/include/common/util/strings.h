#pragma once
// Small text helpers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common::util {

// Replaces the first occurrence of `from` in `text` by `to`; an empty `from`
// changes nothing.
void replace(std::string& text, std::string_view from, std::string_view to);

// Splits a command-line text at spaces and tabs outside quotes. Double and
// single quotes group (and are removed); a backslash escapes a quote, a
// separator or itself, and "\n" gives a newline. Every separator outside
// quotes ends a field, so two in a row give an empty argument and a trailing
// one a final empty argument; the empty text gives no arguments.
// Throws a std::exception for a backslash before any other character or at
// the end. Text from outside the process goes through
// trySplitArgumentsString().
std::vector<std::string> splitArgumentsString(std::string const& text);
// The same, but malformed text is logged (logger "splitArgumentsString") and
// gives nothing.
std::optional<std::vector<std::string>> trySplitArgumentsString(std::string const& text);

// A byte count for people: "1024 B", "2 KB", "1.5 MB", "1.001 MB" ... up to
// " PB"; counts up to 1024 stay in bytes, at most three decimals, trailing
// zeros removed.
std::string formatBytes(std::uint64_t count);

// Text from outside the process as a log line may hold it: every control
// byte (a newline that would start a forged line, a carriage return, an
// escape sequence) and the backslash written as "\xNN" (the backslash
// "\x5c"), everything else as it is.
std::string escapedForLog(std::string_view text);

// Whether `url` begins with `scheme` and "://" in any letter case (as the
// network layer reads a scheme) and names something after them.
bool hasScheme(std::string_view url, std::string_view scheme);

} // namespace common::util
