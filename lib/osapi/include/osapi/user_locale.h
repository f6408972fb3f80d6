#pragma once
// The locale the user formats numbers and dates in.

#include <string>

namespace osapi {

// Its identifier, language and region as in "de_CH": the first set of LC_ALL,
// LC_NUMERIC and LANG with the code set and the modifier taken off
// ("de_CH.UTF-8@euro" gives "de_CH"). "C" when none is set.
std::string userLocaleIdentifier();

} // namespace osapi
