#pragma once
// Token texts for tests: the compact form of a JSON Web Token made from its
// header and claims, unsigned or with any signature part.

#include <string>

#include "common/util/encoding.h"

namespace tokentest {

// Base64url without padding, as token parts carry it.
inline std::string urlPart(std::string const& json)
{
    std::string text = common::util::toBase64(json);
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    for (char& c : text)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    return text;
}

inline std::string compactToken(std::string const& header, std::string const& claims, std::string const& signature)
{
    return urlPart(header) + "." + urlPart(claims) + "." + signature;
}

// A token with these claims and no signature, as "alg":"none" has it.
inline std::string unsignedToken(std::string const& claims)
{
    return compactToken(R"({"alg":"none","typ":"JWT"})", claims, "");
}

} // namespace tokentest
