/*
 * Formats a Rect as "(left, top, right, bottom)" with fmt.
 */
#include "interprocess/types/rect.h"

#include <fmt/format.h>

namespace common::shapes {

std::string Rect::toString() const
{
    return fmt::format("({}, {}, {}, {})", _left, _top, _right, _bottom);
}

} // namespace common::shapes
