// The region health reply and the vault reply as the agent reads them.
#include "unattended/rest/api_replies.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/ilogger.h"
#include "logcapture/log_capture.h"
#include "persistence/json_persistence.h"

namespace corvale::unattended {
namespace {

// Renders each region as its name plus "+" for Healthy or "-" otherwise, then "|", then each
// override as " version=newVersion@downloadUrl". For the first case below this gives
// "eu-central-1- | 5.14.0.1361=5.15@u".
std::string describe(IApiEndpointCalls::AwsRegionHealthResponse const& response)
{
    std::string text;
    for (auto const& [name, status] : response.regionStatuses)
        text += name + (status == common::AwsRegionStatus::Healthy ? "+ " : "- ");
    text += "|";
    for (auto const& [version, update] : response.clientVersionOverrides)
        text += " " + version + "=" + update.newVersion + "@" + update.downloadUrl;
    return text;
}

TEST(RegionHealthReplyTest, RegionsAndBackupUpdatesAreReadMemberByMember)
{
    struct Case {
        std::string name;
        std::string body;
        std::string read;
        std::string logged; // the one error line, if any
    };
    // For example, in "a region is skipped", b's value 1 is not a boolean, so b is dropped with
    // one error line while a and c stay. Repeated regions keep the first value, but repeated
    // versions keep the last.
    std::vector<Case> const cases = {
        {"the documented example",
         R"({"eu-central-1":false,"clientVersionOverrides":{"5.14.0.1361":{"newVersion":"5.15","downloadUrl":"u"}}})",
         "eu-central-1- | 5.14.0.1361=5.15@u", ""},
        {"a text for a region", R"({"eu":"yes"})", "|", R"(parse error occured in region value json {"eu":"yes"})"},
        {"a region is skipped, the others stay", R"({"a":true,"b":1,"c":false})", "a+ c- |",
         R"(parse error occured in region value json {"a":true,"b":1,"c":false})"},
        {"of a repeated region the first counts", R"({"eu":true,"eu":false})", "eu+ |", ""},
        {"of a repeated version the last counts",
         R"({"clientVersionOverrides":{"1":{"newVersion":"a"},"1":{"newVersion":"b"}}})", "| 1=b@", ""},
        {"a bad override ends the overrides, those before it stay",
         R"({"clientVersionOverrides":{"1":{"newVersion":"a"},"2":{"newVersion":5},"3":{"newVersion":"c"}},"x":true})",
         "x+ | 1=a@", "parse error occured in backup update json "},
        {"an override that is not an object",
         R"({"clientVersionOverrides":{"1":"5.15"}})", "|", "parse error occured in backup update json "},
        {"overrides that are not an object", R"({"clientVersionOverrides":[],"eu":true})", "eu+ |",
         "parse error occured in backup update json "},
        {"an array root", R"([{"eu":true}])", "|",
         "parse error occurred in health check json [{\"eu\":true}], \nerror message: The root is not an object."},
        {"not JSON", R"({"eu":tru)", "|", "parse error occurred in health check json {\"eu\":tru, \nerror message: "},
        {"empty", "", "|", "healthy region json is empty"},
    };
    fixtures::LogCapture log;
    auto logger = common::ILogger::create("ApiEndpointCalls");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case, so lines from an earlier case never count toward this one.
        log.clear();
        EXPECT_EQ(describe(readAwsRegionHealth(c.body, *logger)), c.read);
        auto const lines = log.lines();
        if (c.logged.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            // ASSERT keeps lines[0] from being read when the count is wrong, though it also ends
            // the remaining cases.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, "error");
            // Only the prefix is fixed, because the parser's own error text follows it.
            EXPECT_TRUE(lines[0].message.starts_with(c.logged)) << lines[0].message;
        }
    }
}

TEST(VaultReplyTest, EveryElementBecomesAnEntryWhatDoesNotReadKeepsItsDefault)
{
    struct Case {
        std::string name;
        std::string body;
        bool good;
        // An entry with every member at its default renders as "0//0/0".
        std::vector<std::string> ids; // id/userId/operation/version of each entry
        std::string logged;
    };
    std::vector<Case> const cases = {
        {"two entries", R"([{"id":1,"userId":"a","operation":255,"version":2},{"id":-2147483648,"userId":"b"}])", true,
         {"1/a/255/2", "-2147483648/b/0/0"}, ""},
        {"members of other types", R"([{"id":2147483648,"userId":7,"operation":256,"version":"3","keyType":1.5}])",
         true, {"0//0/0"}, ""},
        {"elements that are not objects", R"([null,"x",[1]])", true, {"0//0/0", "0//0/0", "0//0/0"}, ""},
        {"empty", "[]", false, {}, "Zero Trust Vault is empty: '[]'"},
        {"an object", R"({"id":1})", false, {}, R"(Requesting Zero Trust Vault failed with bad response: '{"id":1}')"},
        {"not JSON", "[{]", false, {}, "Requesting Zero Trust Vault failed with bad response: '[{]'"},
    };
    fixtures::LogCapture log;
    auto logger = common::ILogger::create("ApiEndpointCalls");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // The one default element shows that a good reply replaces the contents. The failing cases
        // expect no ids, so a failure leaves the vector empty.
        std::vector<common::quenlocommands::VaultEntriesParams> entries(1); // replaced, never appended to
        EXPECT_EQ(readVaultEntries(c.body, entries, *logger), c.good);
        std::vector<std::string> ids;
        for (auto const& entry : entries)
            ids.push_back(std::to_string(entry.id) + "/" + entry.userId + "/" + std::to_string(entry.operation) + "/" +
                          std::to_string(entry.version));
        EXPECT_EQ(ids, c.ids);
        auto const lines = log.lines();
        if (c.logged.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            // Unlike the region test, the whole message is compared, including the quoted body.
            EXPECT_EQ(lines[0].message, c.logged);
        }
    }
}

} // namespace
} // namespace corvale::unattended
