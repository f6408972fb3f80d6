#pragma once

#include <string>

namespace common::util {

// Replaces every {"sensitive": "<JSON string>"} object in `text` by "$$$"
// (whitespace allowed around the key, colon and value). Objects whose value is
// not a string stay as they are. An object of this form that is cut off
// before its end (as a truncated message may be) is masked to the end of the
// text. Runs in time linear in the text's length.
void filterSensitiveMessage(std::string& text);

} // namespace common::util
