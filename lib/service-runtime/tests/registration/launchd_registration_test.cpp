// launchd registration against the recording launchctl: the files written and
// the exact command lines, in order.
#include "service-runtime/registration/launchd_registration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include <boost/filesystem/path.hpp>
#include <gtest/gtest.h>

#include "logcapture/log_capture.h"
#include "fixtures/child_process.h"
#include "fixtures/console_user.h"
#include "fixtures/temp_dir.h"

using namespace common::launchctl;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

// The labels expected for the agent named RemoteControl and the daemon named Service; the plist
// file names and every launchctl command are built from them.
const std::string kAgentLabel = "com.brivant.remotesupport.agent.RemoteControl";
const std::string kDaemonLabel = "com.brivant.remotesupport.daemon.Service";

// The user whose agents the tests register: as root another user, so that
// handing the file over is seen.
fixtures::TestUser const& otherUser()
{
    // Looked up once on the first call and shared by all tests.
    static const fixtures::TestUser user = fixtures::consoleUserForTests();
    return user;
}

// The whole plist expected for the fixture's program, folder and arguments, with limit inserted
// before the closing dict; the argument a <b> & c appears with its XML characters escaped.
std::string expectedPlist(std::string const& label, std::string const& limit)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>Label</key>\n\t<string>" + label + "</string>\n"
           "\t<key>RunAtLoad</key>\n\t<true/>\n"
           "\t<key>ProgramArguments</key>\n\t<array>\n"
           "\t\t<string>/opt/Helmora.app/Contents/MacOS/rc</string>\n"
           "\t\t<string>-ApplicationType</string>\n"
           "\t\t<string>a &lt;b&gt; &amp; c</string>\n"
           "\t</array>\n"
           "\t<key>WorkingDirectory</key>\n\t<string>/opt/Helmora.app/Contents/MacOS</string>\n"
           "\t<key>KeepAlive</key>\n\t<true/>\n" +
           limit + "</dict>\n</plist>\n";
}

class Launchctl : public ::testing::Test {
protected:
    Launchctl()
    {
        fs::create_directories(root / "Library/LaunchAgents");
        fs::create_directories(root / "Library/LaunchDaemons");
        fs::create_directories(userAgents());
        // Shortens the pause between launchctl retries so the retry cases run quickly; the
        // destructor sets it to one second.
        setRetryPause(std::chrono::milliseconds(10));
    }
    ~Launchctl() override { setRetryPause(std::chrono::seconds(1)); }

    // The user's home is made relative and placed under the test root, so for a home of /Users/x
    // the agents folder is root/Users/x/Library/LaunchAgents.
    fs::path userAgents() const { return root / otherUser().home.relative_path() / "Library/LaunchAgents"; }

    bool registerRemoteControl(std::string_view target, std::uint32_t uid, AgentNamespace ns,
                               SessionType type = SessionType::AquaAndLoginWindow)
    {
        // Every test registers the same agent with the fixture's program and arguments, so only
        // target, uid, namespace and session type vary.
        return registerAgent(target, uid, ns, "RemoteControl", program, workingFolder, arguments, type);
    }

    // The recorded command lines, tabs shown as blanks; the texts fetched
    // for the log ("error <code>") left out.
    Lines calls() const
    {
        Lines lines;
        std::istringstream text(fixtures::readFile(record));
        for (std::string line; std::getline(text, line);) {
            std::replace(line.begin(), line.end(), '\t', ' ');
            if (!line.starts_with("error "))
                lines.push_back(line);
        }
        return lines;
    }

    // Writes one code a line to the file the recording launchctl reads; successive launchctl calls
    // get these exit codes in order, as the retry cases show.
    void exitCodes(std::vector<int> const& codes)
    {
        std::string text;
        for (int code : codes)
            text += std::to_string(code) + "\n";
        fixtures::writeFile(root / "exit-codes", text);
    }

    void consoleUser(std::string const& json)
    {
        // This JSON file tells unregistration who is at the console.
        const auto file = fixtures::desktopSessionFile(root.path());
        fs::create_directories(file.parent_path());
        fixtures::writeFile(file, json);
    }

    fixtures::LogCapture log;
    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::ScopedEnv launchctlEnv{"HELMORA_LAUNCHCTL", LAUNCHCTL_RECORDER_PATH};
    fs::path record = root / "record";
    // Makes the recording launchctl write each command line it gets to this file.
    fixtures::ScopedEnv recordEnv{"HELMORA_LAUNCHCTL_RECORD", record.string()};
    fixtures::ScopedEnv codesEnv{"HELMORA_LAUNCHCTL_EXIT_CODES", (root / "exit-codes").string()};
    const boost::filesystem::path program{"/opt/Helmora.app/Contents/MacOS/rc"};
    const boost::filesystem::path workingFolder{"/opt/Helmora.app/Contents/MacOS"};
    const std::vector<std::string> arguments{"-ApplicationType", "a <b> & c"};
    // The other user's uid as text, for building gui/<uid> domains.
    const std::string otherUid = std::to_string(otherUser().account.uid);
};

} // namespace

TEST_F(Launchctl, RegistersAPerUserAgentInItsUsersFolder)
{
    ASSERT_TRUE(registerRemoteControl("agent-user", otherUser().account.uid, AgentNamespace::PerUser));

    const auto file = userAgents() / (kAgentLabel + ".plist");
    EXPECT_EQ(fixtures::readFile(file),
              expectedPlist(kAgentLabel, "\t<key>LimitLoadToSessionType</key>\n\t<array>\n"
                                         "\t\t<string>Aqua</string>\n\t\t<string>LoginWindow</string>\n\t</array>\n"));
    // Registration runs bootout, enable, then bootstrap with the plist path; a per-user agent uses
    // the gui domain of its uid.
    EXPECT_EQ(calls(), (Lines{"bootout gui/" + otherUid + "/" + kAgentLabel,
                              "enable gui/" + otherUid + "/" + kAgentLabel,
                              "bootstrap gui/" + otherUid + " " + file.string()}));
    EXPECT_TRUE(log.has("registerAgent", "info", "Agent RemoteControl registered"));
    EXPECT_FALSE(log.has("registerAgent", "warning", ""));

    struct stat status {};
    ASSERT_EQ(::lstat(file.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    // Only root can hand the file to another user, so ownership is checked only then.
    if (::geteuid() == 0) {
        EXPECT_EQ(status.st_uid, otherUser().account.uid) << "a per-user agent's file belongs to its user";
        EXPECT_EQ(status.st_gid, otherUser().account.gid);
    }
}

TEST_F(Launchctl, TheTargetAndUserChooseTheDomain)
{
    struct Case {
        std::string target;
        std::uint32_t uid;
        std::string domain;
        bool assertion;
    };
    // With uid 0, loginwindow selects the loginwindow domain; a non-zero uid selects gui/<uid>
    // whatever the target. Any other target with uid 0, including LoginWindow with different case,
    // selects no domain and logs the assertion, yet the commands still run with an empty domain
    // and registration returns true.
    for (auto const& c : {Case{"loginwindow", 0, "loginwindow", false},
                          Case{"loginwindow", otherUser().account.uid, "gui/" + otherUid, false},
                          Case{"agent-user", otherUser().account.uid, "gui/" + otherUid, false},
                          Case{"LoginWindow", 0, "", true},
                          Case{"alice", 0, "", true}}) {
        SCOPED_TRACE(c.target + " " + std::to_string(c.uid));
        // Each case starts with an empty record and log so its commands and messages stand alone.
        fs::remove(record);
        log.clear();
        EXPECT_TRUE(registerRemoteControl(c.target, c.uid, AgentNamespace::AllUsers));
        const auto file = root / "Library/LaunchAgents" / (kAgentLabel + ".plist");
        EXPECT_EQ(calls(), (Lines{"bootout " + c.domain + "/" + kAgentLabel, "enable " + c.domain + "/" + kAgentLabel,
                                  "bootstrap " + c.domain + " " + file.string()}));
        EXPECT_EQ(log.has("assert", "error",
                          "Programmer error, a launchd domain can't be selected for the specified parameters"),
                  c.assertion);
    }
}

TEST_F(Launchctl, SessionTypesLimitWhereAnAgentLoads)
{
    struct Case {
        SessionType type;
        std::string limit;
    };
    for (auto const& c : {Case{SessionType::Aqua, "\t<key>LimitLoadToSessionType</key>\n\t<array>\n"
                                                  "\t\t<string>Aqua</string>\n\t</array>\n"},
                          Case{static_cast<SessionType>(2), ""}}) {
        ASSERT_TRUE(registerRemoteControl("loginwindow", 0, AgentNamespace::AllUsers, c.type));
        EXPECT_EQ(fixtures::readFile(root / "Library/LaunchAgents" / (kAgentLabel + ".plist")),
                  expectedPlist(kAgentLabel, c.limit));
    }
}

TEST_F(Launchctl, RegistersADaemonInTheSystemDomain)
{
    ASSERT_TRUE(registerDaemon("Service", program, workingFolder, arguments));
    const auto file = root / "Library/LaunchDaemons" / (kDaemonLabel + ".plist");
    EXPECT_EQ(fixtures::readFile(file), expectedPlist(kDaemonLabel, ""));
    // A daemon goes through the same three steps in the system domain.
    EXPECT_EQ(calls(), (Lines{"bootout system/" + kDaemonLabel, "enable system/" + kDaemonLabel,
                              "bootstrap system " + file.string()}));
    EXPECT_TRUE(log.has("registerDaemon", "info", "Daemon Service registered"));
}

TEST_F(Launchctl, AnAllUsersAgentReplacesThePerUserOne)
{
    const auto perUser = userAgents() / (kAgentLabel + ".plist");
    fixtures::writeFile(perUser, "old");
    // Registering for all users deletes a per-user file with the same label from the user's
    // folder, so only one copy remains.
    ASSERT_TRUE(registerRemoteControl("agent-user", otherUser().account.uid, AgentNamespace::AllUsers));
    EXPECT_FALSE(fs::exists(perUser));
    EXPECT_TRUE(fs::exists(root / "Library/LaunchAgents" / (kAgentLabel + ".plist")));
}

TEST_F(Launchctl, FilesThatCannotBeWritten)
{
    // No Library/LaunchAgents folder in the user's home: it is not created.
    fs::remove_all(userAgents());
    // Without the user's LaunchAgents folder, registration fails and does not create the folder.
    EXPECT_FALSE(registerRemoteControl("agent-user", otherUser().account.uid, AgentNamespace::PerUser));
    EXPECT_TRUE(log.has("registerAgent", "error", "Can't create .plist file " + (userAgents() / kAgentLabel).string()));
    EXPECT_FALSE(fs::exists(userAgents()));

    // Names that would leave the folder or change launchctl's arguments.
    for (std::string name : {"../../etc/x", "Remote\nControl", ""}) {
        // Names with path parts, a line break or no text have no plist location, for agents and
        // daemons alike.
        EXPECT_FALSE(registerAgent("loginwindow", 0, AgentNamespace::AllUsers, name, program, workingFolder, {},
                                   SessionType::Aqua));
        EXPECT_FALSE(registerDaemon(name, program, workingFolder, {}));
    }
    EXPECT_TRUE(log.has("registerAgent", "error", "Couldn't determine p-list file location for agent"));
    EXPECT_TRUE(log.has("registerDaemon", "error", "Couldn't determine p-list file location for daemon"));

    // An argument XML can't carry.
    EXPECT_FALSE(registerDaemon("Service", program, workingFolder, {"bell\a"}));
    // None of the failures above reached launchctl: no command was recorded.
    EXPECT_TRUE(calls().empty());
}

TEST_F(Launchctl, TheFileReplacesALinkInsteadOfFollowingIt)
{
    const auto file = root / "Library/LaunchDaemons" / (kDaemonLabel + ".plist");
    fixtures::writeFile(root / "elsewhere", "untouched");
    fs::create_symlink(root / "elsewhere", file);
    // The plist replaces the link with a regular file, and the link's target keeps its content.
    ASSERT_TRUE(registerDaemon("Service", program, workingFolder, arguments));
    EXPECT_EQ(fixtures::readFile(root / "elsewhere"), "untouched");
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(fixtures::readFile(file), expectedPlist(kDaemonLabel, ""));
}

TEST_F(Launchctl, BootoutAndEnableAreRetriedWhileTheJobIsBusy)
{
    struct Case {
        const char* name;
        std::vector<int> codes;
        std::size_t bootouts;
        std::size_t enables;
        bool registered;
        std::string warning;
        std::string error;
    };
    const std::string bootoutWarning = "launchctl bootout should practically never error out";
    const std::string enableWarning = "launchctl enable should practically never error out";
    // Codes go to calls in order. In busy once, the first bootout gets 125 and is repeated, the
    // second succeeds, then enable and bootstrap get 0. Five busy bootouts stop the retries and
    // registration goes on with a warning. 113 is neither retried nor warned about, while any
    // other bootout error warns once and goes on. A busy enable is retried and a later refusal
    // only warns. Only a failing bootstrap makes registration return false and logs an error.
    const std::vector<Case> cases = {
        {"busy once", {125, 0, 0, 0}, 2, 1, true, "", ""},
        {"busy five times", {125, 125, 125, 125, 125, 0, 0}, 5, 1, true, bootoutWarning + ", at least for LaunchAgents, error: (launchd:125) 125: ", ""},
        {"not loaded yet", {113, 0, 0}, 1, 1, true, "", ""},
        {"bootout fails otherwise", {1, 0, 0}, 1, 1, true, bootoutWarning, ""},
        {"enable busy, then refused", {0, 125, 1, 0}, 1, 2, true, enableWarning, ""},
        {"bootstrap fails", {0, 0, 5}, 1, 1, false, "",
         "Couldn't register agent RemoteControl for 0, error: (launchd:5) 5: Input/output error, see syslog for details"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(record);
        log.clear();
        exitCodes(c.codes);
        EXPECT_EQ(registerRemoteControl("loginwindow", 0, AgentNamespace::AllUsers), c.registered);

        const Lines lines = calls();
        // Counts the recorded lines that begin with the given command name.
        auto count = [&](std::string const& command) {
            return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](auto const& line) {
                return line.starts_with(command + " ");
            }));
        };
        EXPECT_EQ(count("bootout"), c.bootouts);
        EXPECT_EQ(count("enable"), c.enables);
        EXPECT_EQ(count("bootstrap"), 1u);
        EXPECT_EQ(lines.size(), c.bootouts + c.enables + 1) << "bootouts, then enables, then the bootstrap";
        if (c.warning.empty())
            EXPECT_FALSE(log.has("registerAgent", "warning", ""));
        else
            EXPECT_TRUE(log.has("registerAgent", "warning", c.warning));
        // An error is logged only when registration fails.
        EXPECT_EQ(log.has("registerAgent", "error", ""), !c.error.empty());
        if (!c.error.empty()) {
            EXPECT_TRUE(log.has("registerAgent", "error", c.error));
        }
    }
}

TEST_F(Launchctl, UnregistersTheConsoleUsersAgent)
{
    struct Case {
        std::string session;
        std::string domain;
        AgentNamespace ns;
        fs::path folder;
        int bootoutCode;
    };
    // The console user's uid selects gui/<uid>, and an empty name selects loginwindow. The
    // namespace chooses the folder the file is removed from, and the second case's bootout code
    // 113 must give a warning.
    const std::vector<Case> cases = {
        {R"({"name": "agent-user", "gid": 1, "uid": )" + otherUid + "}", "gui/" + otherUid, AgentNamespace::PerUser, userAgents(), 0},
        {R"({"name": "agent-user", "gid": 1, "uid": )" + otherUid + "}", "gui/" + otherUid, AgentNamespace::AllUsers,
         root / "Library/LaunchAgents", 113},
        {R"({"name": ""})", "loginwindow", AgentNamespace::AllUsers, root / "Library/LaunchAgents", 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.domain);
        fs::remove(record);
        log.clear();
        consoleUser(c.session);
        exitCodes({c.bootoutCode});
        const auto file = c.folder / (kAgentLabel + ".plist");
        fixtures::writeFile(file, "plist");

        unregisterAgent(c.ns, "RemoteControl");
        // Unregistration runs only bootout.
        EXPECT_EQ(calls(), Lines{"bootout " + c.domain + "/" + kAgentLabel});
        EXPECT_FALSE(fs::exists(file)) << "the file goes whatever launchctl said";
        EXPECT_EQ(log.has("unregisterAgent_impl", "warning", "Couldn't unregister agent RemoteControl for "),
                  c.bootoutCode != 0)
            << "113 is logged here like any other error";
    }
}

TEST_F(Launchctl, UnregistersAnAgentFromTheDomainItWasRegisteredIn)
{
    // Nobody is at the console any more.
    consoleUser(R"({"name": ""})");
    const auto file = userAgents() / (kAgentLabel + ".plist");
    fixtures::writeFile(file, "plist");
    // Given a uid, unregistration uses that user's domain and folder without asking who is at the
    // console.
    unregisterAgent(AgentNamespace::PerUser, "RemoteControl", otherUser().account.uid);
    EXPECT_EQ(calls(), Lines{"bootout gui/" + otherUid + "/" + kAgentLabel});
    EXPECT_FALSE(fs::exists(file));

    // A user whose home cannot be found: the job is unloaded all the same.
    fs::remove(record);
    // A uid with no home found still gets its bootout; only removing the file fails, and that is
    // logged as an error.
    unregisterAgent(AgentNamespace::PerUser, "RemoteControl", 4242424);
    EXPECT_EQ(calls(), Lines{"bootout gui/4242424/" + kAgentLabel});
    EXPECT_TRUE(log.has("unregisterAgent_impl", "error", "Couldn't determine pList file location"));
}

TEST_F(Launchctl, UnregistersADaemonWithoutWaiting)
{
    const auto file = root / "Library/LaunchDaemons" / (kDaemonLabel + ".plist");
    fixtures::writeFile(file, "plist");
    unregisterDaemonAsync("Service");
    // The file is gone before the call returns, but the bootout may be recorded later, so the test
    // polls for it.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fixtures::eventually([&] { return calls() == Lines{"bootout system/" + kDaemonLabel}; }));

    // A launchctl that can't be started is only logged.
    fixtures::ScopedEnv missing{"HELMORA_LAUNCHCTL", (root / "absent").string()};
    unregisterDaemonAsync("Service");
    EXPECT_TRUE(log.has("unregisterDaemon_impl", "warning", "Couldn't unregister daemon Service, error: "));
}

TEST_F(Launchctl, ErrorTextsComeFromLaunchctl)
{
    auto const& category = launchd_error_category();
    // Each call returns the same category object.
    EXPECT_EQ(&category, &launchd_error_category());
    EXPECT_STREQ(category.name(), "launchd");
    // The text for 113 comes from launchctl, trailing line break included. Without launchctl it
    // cannot be found, while the text for 5 stays the same.
    EXPECT_EQ(category.message(113), "113: Could not find specified service\n");
    EXPECT_EQ(category.message(5), "5: Input/output error, see syslog for details");

    fixtures::ScopedEnv missing{"HELMORA_LAUNCHCTL", (root / "absent").string()};
    EXPECT_EQ(category.message(113), "Can't determine error text");
    EXPECT_EQ(category.message(5), "5: Input/output error, see syslog for details") << "without launchctl";
}
