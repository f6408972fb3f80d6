#include "osapi/user_locale.h"

#include <cstdlib>

namespace osapi {

std::string userLocaleIdentifier()
{
    for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value)
            continue;
        std::string identifier = value;
        // "de_CH.UTF-8@euro": the code set and the modifier go.
        identifier = identifier.substr(0, identifier.find_first_of(".@"));
        return identifier.empty() ? "C" : identifier;
    }
    return "C";
}

} // namespace osapi
