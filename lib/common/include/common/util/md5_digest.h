#pragma once
// MD5 digests as text.

#include <string>

namespace common::util {

// The MD5 digest of the text's bytes as 32 lower-case hexadecimal characters.
// An empty text, or a digest the crypto library cannot make, gives the empty
// text after a warning (logger "calculateMD5Digest"). Instantiated for std::string.
template <class String>
std::string calculateMD5Digest(String const& text);

} // namespace common::util
