/*
 * Accepts only ASCII letters, digits, '_' and '-'; an empty string passes, since all_of is true
 * over no elements.
 */
#include "common/util/safe_name.h"

#include <algorithm>

namespace common::util {

bool isSafeNamePart(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

} // namespace common::util
