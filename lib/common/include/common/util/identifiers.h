#pragma once
// Random identifiers and numbers. Every call opens its own random device, so
// these may be called from any thread; they throw the standard library's or
// Boost's exception when the device cannot be opened.

#include <cstddef>
#include <cstdint>
#include <string>

namespace common::util {

// Digits, then lower-case, then upper-case letters.
inline constexpr const char* kDefaultIdAlphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// A random (version 4) UUID as 36 lower-case characters, 8-4-4-4-12.
std::string generateGuid();

// `length` characters drawn uniformly from the NUL-terminated `alphabet`
// (empty for an empty alphabet).
std::string generateNanoId(std::size_t length, const char* alphabet = kDefaultIdAlphabet);

// Uniformly distributed in the closed range [min, max] (the bounds are
// swapped when given the wrong way round).
std::int32_t generateRandomNumber(std::int32_t min, std::int32_t max);

} // namespace common::util
