// Which parameters are secrets, and how a parameter document is masked for the log.
#include <gtest/gtest.h>

#include "service-runtime/params/secret_parameters.h"

using namespace common;

TEST(SecretParameters, NamedSecretsAndFamiliesOfSecretNames)
{
    // Lower-case "salt" and "publickey" are accepted as well, while a longer name that starts with
    // Salt, such as SaltShaker, is not a secret.
    for (const char* key : {"Salt", "Encrypted", "PinCode", "CompanyToken", "DeviceToken", "MonitoringApiKey",
                            "Password", "publickey", "PublicKey", "ProxyPassword", "MonitoringToken", "salt"})
        EXPECT_TRUE(isSecretParameter(key)) << key;
    for (const char* key : {"CompanyId", "InstallationId", "HostId", "SessionId", "WebsiteUrl", "SaltShaker", ""})
        EXPECT_FALSE(isSecretParameter(key)) << key;
    EXPECT_EQ(loggableParameterValue("Salt", "abc"), "$$$");
    EXPECT_EQ(loggableParameterValue("CompanyId", "abc"), "abc");
    // For a key that is not secret but whose value is JSON text, the secret members inside that
    // value are masked instead.
    EXPECT_EQ(loggableParameterValue("Proxy", "{\n    \"Password\": \"p\"\n}"), "{\n    \"Password\": \"$$$\"\n}");
}

TEST(SecretParameters, DocumentsAreMaskedAsTheyStand)
{
    // Masking works on the text itself: a member with a secret name gets "$$$" in place of its
    // value, numbers and nested members included, while strings that only look like names stay as
    // they are.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"Salt": "abc", "CompanyId": "c"})", R"({"Salt": "$$$", "CompanyId": "c"})"},
        {R"({"PinCode":123456,"A":1})", R"({"PinCode":"$$$","A":1})"},
        {R"({"Password": "a \"quoted\" one", "B": true})", R"({"Password": "$$$", "B": true})"},
        {R"({"Outer": {"DeviceToken": "t"}, "List": ["Salt", "x"]})",
         R"({"Outer": {"DeviceToken": "$$$"}, "List": ["Salt", "x"]})"},
        {R"({"Encrypted": "cut sho)", R"({"Encrypted": "$$$")"}, // a value cut short
        // A secret that is an object or an array is masked whole.
        {R"({"Password": ["p1", "p]2"], "A": 1})", R"({"Password": "$$$", "A": 1})"},
        {R"({"DeviceToken": {"value": "t}1", "more": [1, {"x": 2}]}, "B": {"C": 3}})",
         R"({"DeviceToken": "$$$", "B": {"C": 3}})"},
        {R"({"Salt": {"a": ["b", "c)", R"({"Salt": "$$$")"}, // cut short inside
        {R"({"Salt": "a"} stray "Salt": 1)", R"({"Salt": "$$$"} stray "Salt": "$$$")"},
        {R"({"CompanyId": "Salt"})", R"({"CompanyId": "Salt"})"}, // a value is no member name
        {"not json at all", "not json at all"},
        {"", ""},
    };
    // Text outside any object is scanned too, as the stray member shows, and text with no members
    // passes through unchanged.
    for (auto const& [text, masked] : cases)
        EXPECT_EQ(maskSecretParameters(text), masked) << text;
}
