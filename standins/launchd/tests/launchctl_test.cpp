// The command line, run in this process: every case here is answered
// without a job runner, and none may start one.
#include "launchd/launchctl.h"

#include <gtest/gtest.h>

#include <sstream>

#include "fixtures/temp_dir.h"
#include "launchd/runner_files.h"

namespace {

// The exit code and everything written to stdout and stderr by one run.
struct Outcome {
    int code;
    std::string out;
    std::string err;
};

class Launchctl : public ::testing::Test {
protected:
    // Runs the command line in this process, with string streams in place of stdout and stderr. It
    // hands over the runner program's path, so the command could start a runner; TearDown checks
    // that it did not.
    Outcome run(std::vector<std::string> const& arguments)
    {
        std::ostringstream out, err;
        const int code = launchd::runLaunchctl(arguments, out, err, LAUNCHD_RUNNER_PATH);
        return {code, out.str(), err.str()};
    }

    void TearDown() override
    {
        // The check runs while env still points at the temporary root, because members are
        // destroyed only after TearDown returns.
        EXPECT_FALSE(std::filesystem::exists(launchd::runnerFiles().socket)) << "a job runner was started";
    }

    fixtures::TempDir root;
    // Declared after root because members are built in order of declaration, and this value needs
    // root's path.
    fixtures::ScopedEnv env{"HELMORA_ROOT", root.path().string()};
};

} // namespace

TEST_F(Launchctl, ErrorPrintsTheTextOfACode)
{
    struct Case {
        const char* code;
        const char* line;
    };
    // The error command prints the text of any number on stdout and exits 0; an unknown number
    // prints as Unknown error.
    const Case cases[] = {
        {"5", "5: Input/output error\n"},
        {"1", "1: Operation not permitted\n"},
        {"37", "37: Operation already in progress\n"},
        {"112", "112: Could not find specified domain\n"},
        {"113", "113: Could not find specified service\n"},
        {"125", "125: Service is temporarily unavailable\n"},
        {"134", "134: Service cannot load in requested session\n"},
        {"9999", "9999: Unknown error: 9999\n"},
    };
    for (auto const& c : cases) {
        auto outcome = run({"error", c.code});
        EXPECT_EQ(outcome.code, 0) << c.code;
        EXPECT_EQ(outcome.out, c.line);
        EXPECT_EQ(outcome.err, "");
    }
}

TEST_F(Launchctl, BadCommandLinesGiveTheUsage)
{
    // Each of these gets exit code 64, with the usage on stderr. The cases are no command, an
    // unknown command, error without exactly one all-digit number, bootstrap without exactly a
    // domain and one file, and bootout or enable without exactly one target.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"load", "/x.plist"},
        {"error"},
        {"error", "abc"},
        {"error", "12x"},
        {"error", ""},
        {"error", "1", "2"},
        {"bootstrap", "system"},
        {"bootstrap", "system", "a.plist", "b.plist"},
        {"bootout"},
        {"bootout", "system", "a.plist"},
        {"enable"},
    };
    for (auto const& arguments : cases) {
        auto outcome = run(arguments);
        EXPECT_EQ(outcome.code, 64) << ::testing::PrintToString(arguments);
        EXPECT_NE(outcome.err.find("Usage: launchctl"), std::string::npos);
        EXPECT_EQ(outcome.out, "");
    }
}

TEST_F(Launchctl, UnknownDomainsAndLabelsAreRefusedBeforeAnyRunner)
{
    // A valid job file, so every refusal below comes from the domain or the label and not from the
    // file.
    fixtures::writeFile(root / "job.plist",
        "<plist><dict><key>Label</key><string>x</string>"
        "<key>ProgramArguments</key><array><string>/bin/true</string></array></dict></plist>");
    const auto plist = (root / "job.plist").string();
    struct Case {
        std::vector<std::string> arguments;
        int code;
        const char* error;
    };
    // Domains that do not parse, or that name no user, give 112; 3999999999 is a well-formed gui
    // id with no such user. A target with an empty label or a tab gives 110.
    const Case cases[] = {
        {{"bootstrap", "user/0", plist}, 112, "Bootstrap failed: 112: Could not find specified domain\n"},
        {{"bootstrap", "gui/", plist}, 112, "Bootstrap failed: 112: Could not find specified domain\n"},
        {{"bootstrap", "", plist}, 112, "Bootstrap failed: 112: Could not find specified domain\n"},
        {{"bootstrap", "gui/3999999999", plist}, 112, "Bootstrap failed: 112: Could not find specified domain\n"},
        {{"bootout", "/com.example.x"}, 112, "Boot-out failed: 112: Could not find specified domain\n"},
        {{"bootout", "gui/abc/com.example.x"}, 112, "Boot-out failed: 112: Could not find specified domain\n"},
        {{"bootout", "gui/3999999999/com.example.x"}, 112, "Boot-out failed: 112: Could not find specified domain\n"},
        {{"enable", "nowhere/com.example.x"}, 112, "Enable failed: 112: Could not find specified domain\n"},
        {{"bootout", "system/"}, 110, "Boot-out failed: 110: Invalid or missing service identifier\n"},
        {{"enable", "system/a\tb"}, 110, "Enable failed: 110: Invalid or missing service identifier\n"},
    };
    for (auto const& c : cases) {
        auto outcome = run(c.arguments);
        EXPECT_EQ(outcome.code, c.code) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(outcome.err, c.error);
    }
}

TEST_F(Launchctl, UnreadableFilesAreRefusedWithTheirReason)
{
    // The Label key has no value, so the file is refused as an invalid property list, with the
    // file's name in the error. A file that is not there gives 2.
    fixtures::writeFile(root / "broken.plist", "<plist><dict><key>Label</key></dict></plist>");
    auto broken = run({"bootstrap", "system", (root / "broken.plist").string()});
    EXPECT_EQ(broken.code, 109);
    EXPECT_NE(broken.err.find("broken.plist: "), std::string::npos) << broken.err;
    EXPECT_NE(broken.err.find("Bootstrap failed: 109: Invalid property list\n"), std::string::npos);

    auto missing = run({"bootstrap", "system", (root / "missing.plist").string()});
    EXPECT_EQ(missing.code, 2);
    EXPECT_NE(missing.err.find("Bootstrap failed: 2: No such file or directory\n"), std::string::npos);
}

TEST_F(Launchctl, WithoutARunnerNothingIsLoadedAndNothingIsStopping)
{
    // With no runner, nothing is loaded, so bootout finds no service. enable succeeds without
    // output.
    auto bootout = run({"bootout", "system/com.example.x"});
    EXPECT_EQ(bootout.code, 113);
    EXPECT_EQ(bootout.err, "Boot-out failed: 113: Could not find specified service\n");

    auto enable = run({"enable", "gui/0/com.example.x"});
    EXPECT_EQ(enable.code, 0);
    EXPECT_EQ(enable.err, "");
}
