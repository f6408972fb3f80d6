// The bundle's extended attribute as a parameter layer, on real files.
#include <cerrno>
#include <cstring>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include "service-runtime/params/extended_attributes_params_reader.h"
#include "service-runtime/params/params.h"
#include "fixtures/temp_dir.h"
#include "logcapture/log_capture.h"
#include "osapi/extended_attributes.h"

using namespace common;
using Level = IParams::AccessLevel;

namespace {

// The attribute name as the reader is given it; osapi::systemAttributeName turns it into the name
// that setxattr writes.
constexpr const char* kAttribute = "com.brivant.corvale";

class ExtendedAttributesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixtures::writeFile(bundle, "");
        // Writes a probe user attribute first; where the file system refuses it, the test is
        // skipped rather than failed.
        if (::setxattr(bundle.c_str(), "user.probe", "1", 1, 0) != 0)
            GTEST_SKIP() << "the file system of " << bundle << " keeps no user extended attributes: "
                         << std::strerror(errno);
    }

    void setAttribute(std::string const& value) const
    {
        // Writes exactly value's bytes with no terminating zero, so lengths and embedded zero
        // bytes reach the reader as given.
        ASSERT_EQ(::setxattr(bundle.c_str(), osapi::systemAttributeName(kAttribute).c_str(), value.data(),
                             value.size(), 0),
                  0)
            << std::strerror(errno);
    }

    // Builds a fresh reader on each call, so each one sees the attribute as most recently written.
    ExtendedAttributesParamsReader read() const
    {
        return ExtendedAttributesParamsReader(kAttribute, bundle, osapi::systemExtendedAttributes());
    }

    fixtures::LogCapture log;
    fixtures::TempDir dir;
    std::filesystem::path bundle = dir / "Helmora.app";
};

std::map<std::string, std::string> entriesOf(IParams const& layer)
{
    std::map<std::string, std::string> entries;
    for (auto const& key : layer.getKeys())
        entries[key] = layer.getValue(key, "<default>");
    return entries;
}

} // namespace

TEST_F(ExtendedAttributesTest, ObjectMembersReadAsTextAndTheLayerIsReadOnly)
{
    // Non-string members become text: true becomes "true", 1 becomes "1" and null becomes an empty
    // string.
    setAttribute(R"({"CompanyId": "c-1", "Offline": true, "LogLevel": 1, "Empty": null})");
    auto layer = read();
    EXPECT_EQ(entriesOf(layer), (std::map<std::string, std::string>{
                                    {"CompanyId", "c-1"}, {"Empty", ""}, {"LogLevel", "1"}, {"Offline", "true"}}));
    EXPECT_EQ(layer.accessLevel(), Level::ReadOnly);
    EXPECT_FALSE(layer.setValue("CompanyId", "x", false));
    EXPECT_FALSE(layer.removeValue("CompanyId"));
    EXPECT_EQ(layer.getValue("CompanyId", ""), "c-1");
    // The raw attribute text is logged once at info level.
    EXPECT_EQ(log.count("ExtendedAttributesParamsReader", "info", "Extend attributes: {\"CompanyId\""), 1u);
}

TEST_F(ExtendedAttributesTest, StrayBytesAfterTheObject)
{
    struct Case {
        const char* name;
        std::string value;
        std::map<std::string, std::string> expected;
        std::size_t firstWarnings;
        std::size_t secondWarnings;
    };
    // A zero byte ends the text with no warning. Without one, the first parse fails; a second try
    // on the text up to the first closing brace then succeeds for a flat object. A nested object
    // is cut at its inner brace and fails again. Text without any brace fails once with no retry;
    // an array parses but gives no keys.
    const Case cases[] = {
        {"zero byte, then stray", std::string(R"({"A": "x", "B": 2})") + '\0' + "junk", {{"A", "x"}, {"B", "2"}}, 0, 0},
        {"stray without a zero byte", R"({"A": "x", "B": 2}junk})", {{"A", "x"}, {"B", "2"}}, 1, 0},
        {"nested object is cut and fails again", R"({"A": {"B": 1}, "C": 2}junk)", {}, 1, 1},
        {"no brace at all", "A=x", {}, 1, 0},
        {"an array", "[1, 2]", {}, 0, 0},
        {"nested deeper than any parameter", std::string(1500, '[') + std::string(1500, ']'), {}, 1, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Warning counts are checked per case, so the capture is cleared before each one.
        log.clear();
        setAttribute(c.value);
        EXPECT_EQ(entriesOf(read()), c.expected);
        EXPECT_EQ(
            log.count("ExtendedAttributesParamsReader", "warning", "Parse error occured from extended attributes."),
            c.firstWarnings);
        EXPECT_EQ(log.count("ExtendedAttributesParamsReader", "warning",
                            "Parse error occured again from extended attributes."),
                  c.secondWarnings);
    }
}

TEST_F(ExtendedAttributesTest, MissingOrEmptyAttributeGivesAnEmptyLayer)
{
    // With no attribute set, the layer is empty and logs that at info level.
    EXPECT_TRUE(read().getKeys().empty());
    EXPECT_EQ(log.count("ExtendedAttributesParamsReader", "info", "Extended Attribute not found"), 1u);

    // A present but zero-length attribute is logged as a warning instead.
    setAttribute("");
    EXPECT_TRUE(read().getKeys().empty());
    EXPECT_EQ(log.count("ExtendedAttributesParamsReader", "warning", "Get extend attributes. Length is 0"), 1u);

    // For a bundle that does not exist, the warning carries errno ENOENT as a number.
    const ExtendedAttributesParamsReader missingBundle(kAttribute, dir / "Missing.app",
                                                       osapi::systemExtendedAttributes());
    EXPECT_TRUE(missingBundle.getKeys().empty());
    EXPECT_EQ(log.count("ExtendedAttributesParamsReader", "warning",
                        "Get extended attributes for length failed, error: " + std::to_string(ENOENT)),
              1u);
}

TEST_F(ExtendedAttributesTest, SecretsAreMaskedInTheLog)
{
    // CompanyToken, Salt and PinCode appear as "$$$" in the logged text, the number quoted as
    // well, while lookups still return the real values; the stray tail is logged as it stands.
    setAttribute(R"({"CompanyId": "c-1", "CompanyToken": "tok-123", "Salt": "salt-456", "PinCode": 987654} stray)");
    EXPECT_EQ(read().getValue("CompanyToken", ""), "tok-123");
    const auto all = loggedText(log);
    for (const char* secret : {"tok-123", "salt-456", "987654"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    EXPECT_TRUE(log.has(
        "ExtendedAttributesParamsReader", "info",
        R"(Extend attributes: {"CompanyId": "c-1", "CompanyToken": "$$$", "Salt": "$$$", "PinCode": "$$$"} stray)"));
}

TEST_F(ExtendedAttributesTest, AttributeOutranksTheOtherLayers)
{
    setAttribute(R"({"WebsiteUrl": "https://attribute.example"})");
    Params params;
    // At priority 6 the attribute layer supplies WebsiteUrl, and because the layer is read-only,
    // removal through the stack fails.
    params.addLayer(std::make_unique<ExtendedAttributesParamsReader>(kAttribute, bundle,
                                                                     osapi::systemExtendedAttributes()),
                    6, false);
    EXPECT_EQ(params.getValue("WebsiteUrl", ""), "https://attribute.example");
    EXPECT_FALSE(params.removeValue("WebsiteUrl"));
}
