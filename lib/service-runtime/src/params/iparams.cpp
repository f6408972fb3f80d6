/*
 * Implements the shared IParams helpers on top of the four virtual primitives getKeys, getValue,
 * hasValue and setValue, so every layer type gets them alike. Typed reads go through text and a
 * string stream, typed writes through text the reads accept again. The templates are instantiated
 * only for the types listed at the end, so any other type fails to link.
 */
#include "service-runtime/params/iparams.h"

#include <limits>
#include <sstream>
#include <type_traits>

#include "service-runtime/params/secret_parameters.h"

namespace common {

// One "key: value" line per key, with secret values masked by loggableParameterValue.
std::string IParams::toString() const
{
    std::string text;
    for (auto const& key : getKeys())
        text.append(key).append(": ").append(loggableParameterValue(key, getValue(key, {}))).append("\n");
    return text;
}

// Rewrites each present key with its current value, through whatever setValue the object
// implements; absent keys are left untouched.
void IParams::persistArguments(std::set<std::string> const& keys)
{
    for (auto const& key : keys)
        if (hasValue(key))
            setValue(key, getValue(key, {}), false);
}

template <class T>
T IParams::valueAs(std::string const& text) const
{
    // Formatted stream input is the definition: it gives the limits on
    // overflow, reduces a negative unsigned value modulo 2^N, reads bool as an
    // integer and unsigned char as one character.
    std::istringstream stream(text);
    // Value-initialised, so empty text gives 0; "true" fails extraction and gives false, because
    // bool is read as a number.
    T value{};
    stream >> value;
    return value;
}

template <class T>
std::optional<T> IParams::tryGetValueAs(std::string const& key) const
{
    // Absence is told apart from a zero value here: a present but unreadable value still yields a
    // value, namely 0.
    if (!hasValue(key))
        return std::nullopt;
    return valueAs<T>(getValue(key, {}));
}

template <class T>
bool IParams::setValueAs(std::string const& key, T const& value)
{
    // bool is written as "1" or "0" rather than to_string's text so valueAs<bool> reads it back:
    // true is stored as "1".
    if constexpr (std::is_same_v<T, bool>)
        return setValue(key, value ? "1" : "0", false);
    else
        return setValue(key, std::to_string(value), false);
}

// Reading is instantiated for more types than writing, so unsigned char, short, unsigned short and
// double can be read but not written by setValueAs.
#define HELMORA_PARAMS_READ_AS(T)                                                                                     \
    template T IParams::valueAs<T>(std::string const&) const;                                                         \
    template std::optional<T> IParams::tryGetValueAs<T>(std::string const&) const;
#define HELMORA_PARAMS_WRITE_AS(T) template bool IParams::setValueAs<T>(std::string const&, T const&);

HELMORA_PARAMS_READ_AS(bool)
HELMORA_PARAMS_READ_AS(unsigned char)
HELMORA_PARAMS_READ_AS(short)
HELMORA_PARAMS_READ_AS(unsigned short)
HELMORA_PARAMS_READ_AS(int)
HELMORA_PARAMS_READ_AS(unsigned int)
HELMORA_PARAMS_READ_AS(long)
HELMORA_PARAMS_READ_AS(unsigned long)
HELMORA_PARAMS_READ_AS(long long)
HELMORA_PARAMS_READ_AS(unsigned long long)
HELMORA_PARAMS_READ_AS(double)

HELMORA_PARAMS_WRITE_AS(bool)
HELMORA_PARAMS_WRITE_AS(int)
HELMORA_PARAMS_WRITE_AS(unsigned int)
HELMORA_PARAMS_WRITE_AS(long)
HELMORA_PARAMS_WRITE_AS(unsigned long)
HELMORA_PARAMS_WRITE_AS(long long)
HELMORA_PARAMS_WRITE_AS(unsigned long long)

} // namespace common
