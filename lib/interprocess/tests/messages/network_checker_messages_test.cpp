// The agent's and the network checker's own messages.
#include <gtest/gtest.h>

#include "logcapture/log_capture.h"
#include "interprocess/messages/ipcmessages.h"
#include "interprocess/networkchecker/network_checker_messages.h"

using namespace corvale::networkchecker;
using common::externalfeaturemodule::FeatureModuleType;
using interprocess::networkchecker::NetworkTestResultIssue;
using interprocess::networkchecker::NetworkTestResultSeverity;

// Pins the exact JSON of every AgentToCheckerMessage alternative. It then checks that reading it
// back picks the same alternative and writes the same text again. The reverse direction is checked
// through get<>.
TEST(NetworkCheckerMessages, EachDirectionHasItsOwnVariant)
{
    // Pairs the text a message writes with the variant index it must have once read back.
    struct Case {
        std::string text;
        std::size_t index;
    };
    const Case cases[] = {
        {AgentToCheckerMessage(RunTestsRequest{}).ToString(), 0},
        {AgentToCheckerMessage(SetExternalModuleUrl{FeatureModuleType::PatchManagementModule, "https://m.example/x"})
             .ToString(),
         1},
    };
    // The alternative's fields come first and the "$" key naming it comes last. An alternative
    // without fields writes only "$".
    EXPECT_EQ(cases[0].text, R"({"message":{"$":"RunTestsRequest"}})");
    EXPECT_EQ(cases[1].text,
              R"({"message":{"externalModule":1,"url":"https://m.example/x","$":"SetExternalModuleUrl"}})");
    for (auto const& c : cases) {
        const auto read = AgentToCheckerMessage::FromString(c.text);
        ASSERT_TRUE(read.isValid()) << c.text;
        // The index follows the order of the alternatives: 0 for RunTestsRequest and 1 for
        // SetExternalModuleUrl.
        EXPECT_EQ(read.message()->index(), c.index);
        // Writing what was read must give the same text byte for byte, so field order survives a
        // round trip.
        EXPECT_EQ(read.ToString(), c.text);
    }

    const NetworkTestResultNotification result{"proxy", "no proxy configured", NetworkTestResultIssue::ProxyIssue,
                                               NetworkTestResultSeverity::Warning};
    const std::string text = CheckerToAgentMessage(result).ToString();
    EXPECT_EQ(text, R"({"message":{"testName":"proxy","result":"no proxy configured","issue":2,"severity":2,)"
                    R"("$":"NetworkTestResultNotification"}})");
    const auto read = CheckerToAgentMessage::FromString(text);
    // get<> gives a null pointer when the message holds another alternative. ASSERT stops the test
    // before the dereference below.
    ASSERT_NE(read.get<NetworkTestResultNotification>(), nullptr);
    EXPECT_EQ(read.get<NetworkTestResultNotification>()->result, "no proxy configured");
}

// A text is read only by the variant whose alternatives include its "$" name.
TEST(NetworkCheckerMessages, TextsOfAnotherVariantAreMalformed)
{
    fixtures::LogCapture log;
    const std::string request = AgentToCheckerMessage(RunTestsRequest{}).ToString();
    EXPECT_FALSE(CheckerToAgentMessage::FromString(request).isValid());
    EXPECT_FALSE(interprocess::ipcmessages::IpcMessage::FromString(request).isValid());
    // StopRemoteControl is not an alternative of AgentToCheckerMessage, so this read fails as
    // well.
    EXPECT_FALSE(AgentToCheckerMessage::FromString(R"({"message":{"$":"StopRemoteControl"}})").isValid());
    // The test expects one logged line for each of the three rejected texts.
    EXPECT_EQ(log.lines().size(), 3u);
}
