#include "common/util/token.h"

#include <chrono>
#include <cmath>
#include <vector>

#include <rapidjson/document.h>

#include "common/logging/ilogger.h"
#include "jsontext/parse.h"
#include "common/util/encoding.h"

namespace common::util {

namespace {

// Base64url as token parts use it: padding optional, nothing else accepted.
std::optional<std::string> base64UrlDecode(std::string_view text)
{
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
        else if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return std::nullopt;
    }
    // Only alphabet characters are left: this cannot throw.
    const auto bytes = base64Decode(standard);
    return std::string(bytes.begin(), bytes.end());
}

// A floating-point NumericDate rounded to whole seconds; nothing for any
// other value or one beyond the range of seconds.
std::optional<std::int64_t> secondsOf(rapidjson::Value const& value)
{
    if (!value.IsDouble())
        return std::nullopt;
    const double rounded = std::round(value.GetDouble());
    // 2^63 is exactly representable; everything below it converts safely.
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0))
        return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

struct DecodeError {
    std::string reason;
};

// Header and claims of a compact token, each a JSON object; the signature
// part may be empty and is not looked at.
std::optional<DecodedToken> decode(std::string_view token, rapidjson::Document& claims, DecodeError& error)
{
    const auto firstDot = token.find('.');
    const auto secondDot = firstDot == std::string_view::npos ? firstDot : token.find('.', firstDot + 1);
    if (secondDot == std::string_view::npos || token.find('.', secondDot + 1) != std::string_view::npos) {
        error.reason = "invalid token supplied";
        return std::nullopt;
    }
    auto header = base64UrlDecode(token.substr(0, firstDot));
    auto payload = base64UrlDecode(token.substr(firstDot + 1, secondDot - firstDot - 1));
    if (!header || !payload) {
        error.reason = "invalid base64url encoding";
        return std::nullopt;
    }
    rapidjson::Document headerJson;
    if (!jsontext::parse(headerJson, *header) || !headerJson.IsObject()) {
        error.reason = "header is not a JSON object";
        return std::nullopt;
    }
    if (!jsontext::parse(claims, *payload) || !claims.IsObject()) {
        error.reason = "payload is not a JSON object";
        return std::nullopt;
    }
    return DecodedToken{std::move(*header), std::move(*payload), 0};
}

} // namespace

std::optional<DecodedToken> verifiedToken(std::string_view token)
{
    return verifiedToken(token, std::chrono::system_clock::now());
}

std::optional<DecodedToken> verifiedToken(std::string_view token, std::chrono::system_clock::time_point now)
{
    FmtLogger logger("verifiedToken");
    rapidjson::Document claims;
    DecodeError error;
    auto decoded = decode(token, claims, error);
    if (!decoded) {
        logger.error("Invalid token {}", error.reason);
        return std::nullopt;
    }
    const auto exp = claims.FindMember("exp");
    if (exp == claims.MemberEnd()) {
        logger.error("Invalid token, no expiration");
        return std::nullopt;
    }
    // A NumericDate may carry a fraction of a second: it counts to the nearest second.
    const auto expiresAt = exp->value.IsInt64() ? std::optional<std::int64_t>(exp->value.GetInt64())
                                                : secondsOf(exp->value);
    if (!expiresAt) {
        logger.error("Invalid token {}", "claim exp is not a number of seconds");
        return std::nullopt;
    }
    decoded->expiresAt = *expiresAt;
    const auto nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    if (decoded->expiresAt <= nowSeconds) {
        logger.info("Token expired");
        return std::nullopt;
    }
    return decoded;
}

} // namespace common::util
