#pragma once

namespace common::util {

// Whether the window in front belongs to a program with more rights than the
// user's. A program here cannot raise its windows above the user's rights, so
// the answer is always no.
inline bool isForegroundWindowElevated()
{
    return false;
}

} // namespace common::util
