// The command line as a parameter layer.
#include <gtest/gtest.h>

#include "service-runtime/params/command_line_params.h"
#include "logcapture/log_capture.h"

using namespace common;
using Level = IParams::AccessLevel;
using Entries = std::map<std::string, std::string>;

namespace {

// Collects every listed key with its value; a value of "<default>" would mean getKeys listed a key
// that getValue cannot find.
Entries entriesOf(IParams const& layer)
{
    Entries entries;
    for (auto const& key : layer.getKeys())
        entries[key] = layer.getValue(key, "<default>");
    return entries;
}

} // namespace

TEST(CommandLineParams, ParsesKeysValuesAndSwitches)
{
    struct Case {
        std::vector<std::string> tokens; // after the program path
        Entries expected;
    };
    // A token that starts with a dash names a key once that dash is removed. The next token is its
    // value unless it also starts with a dash and is longer than one character; in that case the
    // key gets "1" and the next token starts a new key.
    const Case cases[] = {
        {{}, {}},
        {{"-A", "x", "-B", "-C", "y"}, {{"A", "x"}, {"B", "1"}, {"C", "y"}}},
        {{"-A", "-"}, {{"A", "-"}}},                        // a lone dash is a value
        {{"-A", "-5"}, {{"A", "1"}, {"5", "1"}}},          // a negative number is the next key
        {{"--A", "x"}, {{"-A", "x"}}},                      // one dash removed
        {{"stray", "-A", "x", "more"}, {{"A", "x"}}},       // stray tokens ignored
        {{"-A", "x", "-A", "y"}, {{"A", "y"}}},             // the last one wins
        {{"-A", ""}, {{"A", ""}}},                          // an empty value is kept
        {{"-regsvc"}, {{"regsvc", "1"}}},                   // a switch
        {{"-InstallationId", "abc123", "-Service"}, {{"InstallationId", "abc123"}, {"Service", "1"}}},
    };
    for (auto const& c : cases) {
        // Element 0 stands for the program path, which the parser skips.
        std::vector<std::string> arguments{"/opt/app/program"};
        arguments.insert(arguments.end(), c.tokens.begin(), c.tokens.end());
        const CommandLineParams layer(arguments, Level::ReadRemove);
        EXPECT_EQ(entriesOf(layer), c.expected) << ::testing::PrintToString(c.tokens);
    }

    // The program path is never a key, and no vector at all gives nothing.
    EXPECT_TRUE(CommandLineParams({"-NotAKey", "x"}, Level::ReadRemove).getKeys() == std::set<std::string>{});
    EXPECT_TRUE(CommandLineParams({}, Level::ReadRemove).getKeys().empty());
}

TEST(CommandLineParams, LookupsAreCaseSensitiveAndEmptyValuesCount)
{
    // "-Empty" followed by "" stores an empty string, and hasValue still reports that key as
    // present.
    const CommandLineParams layer({"app", "-Service", "-Empty", ""}, Level::ReadRemove);
    EXPECT_TRUE(layer.hasValue("Service"));
    EXPECT_FALSE(layer.hasValue("service"));
    EXPECT_EQ(layer.getValue("service", "none"), "none");
    EXPECT_TRUE(layer.hasValue("Empty"));
    EXPECT_EQ(layer.getValue("Empty", "default"), "");
    // The "1" stored for a switch converts to true.
    EXPECT_EQ(layer.tryGetValueAs<bool>("Service"), true);
}

TEST(CommandLineParams, WritesAndRemovalsFollowTheAccessLevel)
{
    fixtures::LogCapture log;
    CommandLineParams removable({"app", "-A", "x"}, Level::ReadRemove);
    EXPECT_EQ(removable.accessLevel(), Level::ReadRemove);
    // ReadRemove refuses new keys but allows removal; removing a key that is absent still reports
    // success.
    EXPECT_FALSE(removable.setValue("B", "y", false));
    EXPECT_FALSE(removable.hasValue("B"));
    EXPECT_TRUE(removable.removeValue("Absent"));
    EXPECT_TRUE(removable.removeValue("A"));
    EXPECT_FALSE(removable.hasValue("A"));

    CommandLineParams writable({"app", "-A", "x"}, Level::ReadWrite);
    EXPECT_TRUE(writable.setValue("B", "y", false));
    // ReadWrite accepts new keys but will not overwrite a key taken from the command line.
    EXPECT_FALSE(writable.setValue("A", "changed", false)) << "a present key stays";
    EXPECT_EQ(writable.getValue("A", ""), "x");
    EXPECT_EQ(writable.getValue("B", ""), "y");

    CommandLineParams readOnly({"app", "-A", "x"}, Level::ReadOnly);
    EXPECT_FALSE(readOnly.setValue("B", "y", false));
    EXPECT_FALSE(readOnly.removeValue("A"));
    EXPECT_TRUE(readOnly.hasValue("A"));
    // The removal refused by the read-only layer logs this assertion exactly once.
    EXPECT_EQ(log.count("assert", "error", "CommandLineParams value can't be removed in read-only mode"), 1u);
}

TEST(CommandLineParams, ParamStringIsTheKeyAfterADash)
{
    // getParamString adds one leading dash and the parser strips one, so a name written by a
    // parent reads back unchanged in a child.
    EXPECT_EQ(CommandLineArgs::getParamString("InstallationId"), "-InstallationId");
    // What a parent writes is what a child reads.
    const CommandLineParams child({"child", CommandLineArgs::getParamString("ParentProcessId"), "42"},
                                  Level::ReadRemove);
    EXPECT_EQ(child.getValue("ParentProcessId", ""), "42");
}
