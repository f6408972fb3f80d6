#pragma once
// The languages the user wants the interface in.

#include <string>
#include <vector>

namespace osapi {

class IPreferredLanguages {
public:
    virtual ~IPreferredLanguages() = default;

    // Most preferred first, as language tags ("pt-BR", "de", "zh-TW"); empty
    // when the user has not chosen any.
    virtual std::vector<std::string> preferredLanguages() const = 0;
};

// The system's, from the environment as message catalogues read it: the list
// in LANGUAGE (colon-separated) followed by the messages locale, the first
// set of LC_ALL, LC_MESSAGES and LANG. LANGUAGE counts only when that locale
// is not "C" or "POSIX". "pt_BR.UTF-8@euro" gives "pt-BR".
IPreferredLanguages const& systemPreferredLanguages();

} // namespace osapi
