/*
 * Checks that jobFromPlist reads an agent file's keys into a JobSpec, fills in defaults for
 * optional keys and maps each kind of malformed file to its error code. It also checks that
 * readJobFile names the file in its errors and that allowsSessionType follows the session type
 * list.
 */
#include "launchd/job.h"

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "launchd/errors.h"

using launchd::jobFromPlist;
using launchd::JobSpec;

namespace {

// Wraps the given dict entries in a full XML header and plist element, so each case lists only its
// keys.
std::string plist(std::string const& entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries + "</dict>\n</plist>\n";
}

const std::string label = "<key>Label</key><string>com.example.agent.Job</string>";
// The third argument holds a space and must stay a single argument.
const std::string program = "<key>ProgramArguments</key><array><string>/opt/x/job</string><string>-a</string><string>b c</string></array>";

} // namespace

TEST(Job, ReadsTheKeysOfAnAgentFile)
{
    // A key the reader does not know is ignored, even one holding a dict, since the result must
    // equal a JobSpec that has no place for it.
    auto result = jobFromPlist(plist(label + "<key>RunAtLoad</key><true/>" + program
        + "<key>WorkingDirectory</key><string>/opt/x</string><key>KeepAlive</key><true/>"
          "<key>LimitLoadToSessionType</key><array><string>Aqua</string><string>LoginWindow</string></array>"
          "<key>SomethingElse</key><dict><key>n</key><integer>3</integer></dict>"));
    ASSERT_EQ(result.code, launchd::Success) << result.message;
    JobSpec expected;
    expected.label = "com.example.agent.Job";
    expected.arguments = {"/opt/x/job", "-a", "b c"};
    expected.workingDirectory = "/opt/x";
    expected.keepAlive = true;
    expected.runAtLoad = true;
    expected.sessionTypes = {"Aqua", "LoginWindow"};
    // Compares every field at once, so a field that is read wrongly, or filled when it should stay
    // at its default, fails here.
    EXPECT_EQ(result.job, expected);
}

TEST(Job, OptionalKeysHaveLaunchdsDefaults)
{
    // LimitLoadToSessionType given as a lone string instead of an array becomes a list of one.
    auto result = jobFromPlist(plist(label + program + "<key>LimitLoadToSessionType</key><string>Aqua</string>"));
    ASSERT_EQ(result.code, launchd::Success) << result.message;
    EXPECT_FALSE(result.job.keepAlive);
    EXPECT_FALSE(result.job.runAtLoad);
    EXPECT_EQ(result.job.workingDirectory, "");
    EXPECT_EQ(result.job.sessionTypes, std::vector<std::string>{"Aqua"});
}

TEST(Job, IncompleteOrMistypedFilesGiveLaunchdsCodes)
{
    struct Case {
        std::string xml;
        int code;
    };
    // A root that is not a dict, or an unfinished file, gives InvalidPlist. A missing, non-string
    // or control-character label gives InvalidLabel. A missing, empty or non-array
    // ProgramArguments, or one with an empty or non-string element, gives InvalidProgram. A
    // wrongly typed optional key gives InvalidPlist again.
    const Case cases[] = {
        {"<plist><array/></plist>", launchd::InvalidPlist},
        {"<plist><dict>", launchd::InvalidPlist},
        {plist(program), launchd::InvalidLabel},
        {plist("<key>Label</key><integer>1</integer>" + program), launchd::InvalidLabel},
        {plist("<key>Label</key><string>a\nb</string>" + program), launchd::InvalidLabel},
        {plist(label), launchd::InvalidProgram},
        {plist(label + "<key>ProgramArguments</key><array/>"), launchd::InvalidProgram},
        {plist(label + "<key>ProgramArguments</key><string>/bin/true</string>"), launchd::InvalidProgram},
        {plist(label + "<key>ProgramArguments</key><array><string/></array>"), launchd::InvalidProgram},
        {plist(label + "<key>ProgramArguments</key><array><integer>1</integer></array>"), launchd::InvalidProgram},
        {plist(label + program + "<key>KeepAlive</key><string>yes</string>"), launchd::InvalidPlist},
        {plist(label + program + "<key>RunAtLoad</key><integer>1</integer>"), launchd::InvalidPlist},
        {plist(label + program + "<key>WorkingDirectory</key><array/>"), launchd::InvalidPlist},
        {plist(label + program + "<key>LimitLoadToSessionType</key><array><true/></array>"), launchd::InvalidPlist},
    };
    for (auto const& c : cases) {
        auto result = jobFromPlist(c.xml);
        EXPECT_EQ(result.code, c.code) << c.xml;
        // Every failure also carries a message.
        EXPECT_FALSE(result.message.empty()) << c.xml;
    }
}

TEST(Job, FileErrorsNameTheFile)
{
    fixtures::TempDir dir;
    auto missing = launchd::readJobFile(dir / "missing.plist");
    EXPECT_EQ(missing.code, launchd::NoSuchFile);
    EXPECT_NE(missing.message.find("missing.plist"), std::string::npos);

    // 2 << 20 is 2097152 bytes of padding in an otherwise valid file, so the size alone makes it
    // InvalidPlist.
    fixtures::writeFile(dir / "huge.plist", plist(label + program + "<key>Pad</key><string>"
        + std::string(2 << 20, 'x') + "</string>"));
    EXPECT_EQ(launchd::readJobFile(dir / "huge.plist").code, launchd::InvalidPlist);

    fixtures::writeFile(dir / "ok.plist", plist(label + program));
    auto ok = launchd::readJobFile(dir / "ok.plist");
    EXPECT_EQ(ok.code, launchd::Success) << ok.message;
    EXPECT_EQ(ok.job.label, "com.example.agent.Job");
}

TEST(Job, SessionTypeListLimitsWhereAJobLoads)
{
    JobSpec job;
    // An empty list lets a job load in any session type; a non-empty one allows only the types it
    // names.
    EXPECT_TRUE(launchd::allowsSessionType(job, "System"));
    job.sessionTypes = {"Aqua"};
    EXPECT_TRUE(launchd::allowsSessionType(job, "Aqua"));
    EXPECT_FALSE(launchd::allowsSessionType(job, "LoginWindow"));
    job.sessionTypes = {"Aqua", "LoginWindow"};
    EXPECT_TRUE(launchd::allowsSessionType(job, "LoginWindow"));
    EXPECT_FALSE(launchd::allowsSessionType(job, "System"));
}
