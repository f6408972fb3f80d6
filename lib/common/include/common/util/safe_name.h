#pragma once

#include <string_view>

namespace common::util {

// True when `text` holds only ASCII letters, digits, '_' and '-' (the empty
// text too). Ids from outside (a company id, an installation id) pass this
// before they become part of a file name, a socket name or a label.
bool isSafeNamePart(std::string_view text);

} // namespace common::util
