#pragma once
// Accepting a JSON Web Token by its expiry. The signature is NOT verified:
// this only tells whether a token we were handed is still worth using.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common::util {

struct DecodedToken {
    std::string header;    // JSON text of the header
    std::string payload;   // JSON text of the claims
    std::int64_t expiresAt; // the "exp" claim, seconds since 1970 (UTC)
};

// The decoded token when it is three dot-separated base64url parts whose first
// two are JSON objects, and the claims hold a numeric "exp" (a fraction counts
// to the nearest second) later than now (strictly). Otherwise nothing, after
// logging (logger "verifiedToken"): "Invalid token <reason>" (error) when it
// cannot be decoded or "exp" is not a number, "Invalid token, no expiration"
// (error) without "exp", and "Token expired" (info).
std::optional<DecodedToken> verifiedToken(std::string_view token);
// The same, at the time `now` (for a component whose clock tests set).
std::optional<DecodedToken> verifiedToken(std::string_view token, std::chrono::system_clock::time_point now);

} // namespace common::util
