/*
 * Checks verifiedToken, which splits a three-part compact token, decodes the URL-safe Base64
 * header and payload, requires the payload to be a JSON object and accepts the token only while
 * its exp claim lies in the future. Tokens are built by helpers from given header and payload
 * texts; the signature part's content plays no role in these tests. Each rejection must log
 * exactly one line under the verifiedToken logger, at info for expiry and at error for malformed
 * input.
 */
#include "common/util/token.h"

#include <chrono>

#include <gtest/gtest.h>

#include "logcapture/log_capture.h"
#include "token_texts.h"

using common::util::verifiedToken;
using tokentest::urlPart;

namespace {

// Defaults to a usual header, so tests vary only the payload.
std::string token(std::string const& payload, std::string const& header = R"({"alg":"RS256","typ":"JWT"})")
{
    return tokentest::compactToken(header, payload, "c2lnbmF0dXJl");
}

std::int64_t now()
{
    using namespace std::chrono;
    // Whole seconds, the unit of exp.
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

TEST(VerifiedToken, AcceptsAnExpiryInTheFuture)
{
    const auto exp = now() + 3600;
    // Claims chosen so that their encoding holds '-' and '_'.
    const std::string payload = R"({"sub":"dev>>>ice???","exp":)" + std::to_string(exp) + "}";
    // Guards the premise: if the encoding held neither character, the URL-safe alphabet would go
    // untested.
    ASSERT_NE(urlPart(payload).find_first_of("-_"), std::string::npos);

    fixtures::LogCapture log;
    const auto decoded = verifiedToken(token(payload));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->expiresAt, exp);
    EXPECT_EQ(decoded->payload, payload);
    EXPECT_EQ(decoded->header, R"({"alg":"RS256","typ":"JWT"})");
    // A valid token logs nothing.
    EXPECT_TRUE(log.lines().empty());

    // An expiry with a fraction of a second counts to the nearest second.
    const auto fractional = verifiedToken(token(R"({"exp":)" + std::to_string(exp) + ".6}"));
    ASSERT_TRUE(fractional.has_value());
    EXPECT_EQ(fractional->expiresAt, exp + 1);

    // Padding and an empty signature are accepted too.
    const auto pad = [](std::string part) { return part + std::string((4 - part.size() % 4) % 4, '='); };
    const auto padded = pad(urlPart(R"({"a":1})")) + "." + pad(urlPart(payload)) + ".";
    // Ensures at least one part really carries padding.
    ASSERT_NE(padded.find("=."), std::string::npos);
    EXPECT_TRUE(verifiedToken(padded).has_value()) << padded;
}

TEST(VerifiedToken, RejectsWithTheReasonLogged)
{
    struct Case {
        std::string name;
        std::string token;
        std::string level;
        std::string message;
    };
    const auto t = now();
    // An exp equal to the current second already counts as expired, as does a fraction that rounds
    // down to it. The malformed cases cover wrong part counts, characters outside the URL-safe
    // alphabet, a one-character part too short to hold a byte, non-object JSON, exp given as text
    // or too large, and a million-deep nesting.
    const Case cases[] = {
        {"expires this second", token(R"({"exp":)" + std::to_string(t) + "}"), "info", "Token expired"},
        {"expired", token(R"({"exp":)" + std::to_string(t - 10) + "}"), "info", "Token expired"},
        {"no exp", token(R"({"sub":"x"})"), "error", "Invalid token, no expiration"},
        {"exp as text", token(R"({"exp":")" + std::to_string(t + 100) + "\"}"), "error", "Invalid token "},
        {"fraction rounds to this second", token(R"({"exp":)" + std::to_string(t) + ".4}"), "info", "Token expired"},
        {"exp beyond any second", token(R"({"exp":1e300})"), "error", "Invalid token "},
        {"payload nested a million deep", token(std::string(1'000'000, '[')), "error",
         "Invalid token payload is not a JSON object"},
        {"exp beyond 64 bits", token(R"({"exp":18446744073709551615})"), "error", "Invalid token "},
        {"two parts", urlPart("{}") + "." + urlPart(R"({"exp":1})"), "error", "Invalid token "},
        {"four parts", token(R"({"exp":1})") + ".x", "error", "Invalid token "},
        {"bad base64url", "e30.e!0.x", "error", "Invalid token "},
        {"standard alphabet", "e30.e+0.x", "error", "Invalid token "},
        {"impossible length", "e30.e.x", "error", "Invalid token "},
        {"payload not JSON", urlPart("{}") + "." + urlPart("not json") + ".x", "error", "Invalid token "},
        {"payload an array", urlPart("{}") + "." + urlPart("[1]") + ".x", "error", "Invalid token "},
        {"header not an object", urlPart("7") + "." + urlPart(R"({"exp":1})") + ".x", "error", "Invalid token "},
        {"empty", "", "error", "Invalid token "},
    };
    for (auto const& c : cases) {
        fixtures::LogCapture log;
        EXPECT_FALSE(verifiedToken(c.token).has_value()) << c.name;
        // ASSERT, so the index into lines() below stays in range.
        ASSERT_EQ(log.lines().size(), 1u) << c.name;
        EXPECT_TRUE(log.has("verifiedToken", c.level, c.message)) << c.name << ": " << log.lines()[0].message;
    }
}

TEST(VerifiedToken, AtAGivenTimeATokenLastsUntilItsExpiry)
{
    using namespace std::chrono;
    const std::int64_t exp = 4102444800; // 2100-01-01
    const auto text = token(R"({"exp":)" + std::to_string(exp) + "}");
    // Passing the time explicitly removes any dependence on the real clock.
    const system_clock::time_point expiry{seconds(exp)};
    fixtures::LogCapture log;
    // One millisecond before expiry is still valid; the expiry instant itself and later are not,
    // and each of those logs once.
    EXPECT_TRUE(verifiedToken(text, expiry - milliseconds(1)).has_value());
    EXPECT_FALSE(verifiedToken(text, expiry).has_value());
    EXPECT_FALSE(verifiedToken(text, expiry + hours(1)).has_value());
    EXPECT_EQ(log.count("verifiedToken", "info", "Token expired"), 2u);
}
