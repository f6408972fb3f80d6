/*
 * Runs the recording launchctl in-process, with its record and exit-code files pointed into a
 * temporary folder. It checks the recorded lines, the scripted exit codes and the escaping of
 * arguments.
 */
#include "launchd/recorder.h"

#include <gtest/gtest.h>

#include <sstream>

#include "fixtures/temp_dir.h"

namespace {

class RecordingLaunchctl : public ::testing::Test {
protected:
    // Returns the exit code and copies standard output only when asked; error output is dropped.
    int run(std::vector<std::string> const& arguments, std::string* out = nullptr)
    {
        std::ostringstream o, e;
        const int code = launchd::runRecordingLaunchctl(arguments, o, e);
        if (out)
            *out = o.str();
        return code;
    }

    fixtures::TempDir dir;
    fixtures::ScopedEnv record{"HELMORA_LAUNCHCTL_RECORD", (dir / "calls").string()};
    fixtures::ScopedEnv codes{"HELMORA_LAUNCHCTL_EXIT_CODES", (dir / "codes").string()};
};

} // namespace

TEST_F(RecordingLaunchctl, RecordsCallsInOrderAndPlaysScriptedExitCodes)
{
    fixtures::writeFile(dir / "codes", "125\n125\n113\n");
    EXPECT_EQ(run({"bootout", "gui/501/com.example.x"}), 125);
    EXPECT_EQ(run({"bootout", "gui/501/com.example.x"}), 125);
    std::string text;
    // The error call is recorded but takes no scripted code, so the next bootout still gets 113.
    EXPECT_EQ(run({"error", "125"}, &text), 0);
    EXPECT_EQ(text, "125: Service is temporarily unavailable\n");
    EXPECT_EQ(run({"bootout", "gui/501/com.example.x"}), 113);
    // Once the codes file is used up, calls exit 0.
    EXPECT_EQ(run({"enable", "gui/501/com.example.x"}), 0);
    EXPECT_EQ(run({"bootstrap", "gui/501", "/Users/a b/x.plist"}), 0);

    EXPECT_EQ(fixtures::readFile(dir / "calls"),
        "bootout\tgui/501/com.example.x\n"
        "bootout\tgui/501/com.example.x\n"
        "error\t125\n"
        "bootout\tgui/501/com.example.x\n"
        "enable\tgui/501/com.example.x\n"
        "bootstrap\tgui/501\t/Users/a b/x.plist\n");
    EXPECT_EQ(fixtures::readFile(dir / "codes"), "");
}

TEST_F(RecordingLaunchctl, EscapesSeparatorsInsideArguments)
{
    // Tab, newline and backslash are escaped so that each call stays one tab-separated line; an
    // empty last argument leaves a trailing tab.
    EXPECT_EQ(launchd::recordLine({"a\tb", "c\nd", "e\\f", ""}), "a\\tb\tc\\nd\te\\\\f\t");
    fixtures::writeFile(dir / "codes", "not a number\n");
    EXPECT_EQ(run({"bootout", "system/x"}), 64);
}
