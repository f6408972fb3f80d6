// The agent's launch agents against the real registration and a launchctl
// that records: the labels with the company id, the programs and arguments
// in the job files, the launchd domains of the users; and the public-key
// check over the keychain and the parameters.
#include "unattended/startup/companion_agents.h"

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include "common/credentials/keychain_values.h"
#include "fixtures/console_user.h"
#include "fixtures/temp_dir.h"
#include "launchd/job.h"
#include "logcapture/log_capture.h"
#include "map_layer.h"
#include "osapi/console_user.h"
#include "service-runtime/registration/launchd_registration.h"

namespace corvale::unattended {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The full launchd label is a fixed prefix, the role name and then the CompanyId value from the
// parameters. The label-name accessors return only the part after the prefix, so uiLabelName()
// gives "UnattendedUi.123456" while the job file carries this whole string.
const std::string kUiLabel = "com.brivant.remotesupport.agent.UnattendedUi.123456";
const std::string kRcLabel = "com.brivant.remotesupport.agent.RemoteControl.123456";

// Each test gets a temporary system root, with launchctl replaced by a recorder that writes every
// command line it gets to `record`. A seated console user gives the agents a launchd domain to
// load into.
class CompanionAgentsTest : public ::testing::Test {
protected:
    CompanionAgentsTest()
    {
        // Registration writes job files into this folder. seatAtConsole makes `user` the console
        // user inside the root, so the calls go to gui/<that uid>.
        fs::create_directories(root / "Library/LaunchAgents");
        fixtures::seatAtConsole(root.path(), user);
    }

    // Job files are named "<label>.plist" in the root's LaunchAgents folder, where the agents
    // write them.
    fs::path jobFile(std::string const& label) const { return root / "Library/LaunchAgents" / (label + ".plist"); }

    launchd::JobSpec job(std::string const& label) const
    {
        // A parse failure fails the test with the reader's message. The parsed job is still
        // returned, so the caller's own checks report too.
        const auto read = launchd::readJobFile(jobFile(label));
        EXPECT_EQ(read.code, 0) << read.message;
        return read.job;
    }

    // The recorded command lines, tabs shown as blanks; launchctl's error
    // texts fetched for the log left out.
    Lines calls() const
    {
        Lines lines;
        // When launchctl was never called, the record file does not exist; the result is then an
        // empty list, not a failure.
        if (!fs::exists(record))
            return lines;
        std::istringstream text(fixtures::readFile(record));
        for (std::string line; std::getline(text, line);) {
            // The recorder separates arguments with tabs. Turning them into blanks lets
            // expectations read as "bootout gui/501/<label>".
            std::replace(line.begin(), line.end(), '\t', ' ');
            // Lines starting with "error " are the agents' queries for launchctl's error texts.
            // Dropping them leaves only the actions to compare.
            if (!line.starts_with("error "))
                lines.push_back(line);
        }
        return lines;
    }

    // launchd's per-user GUI domain; for uid 501 it is "gui/501".
    std::string domainOf(std::uint32_t uid) const { return "gui/" + std::to_string(uid); }

    // Members are built in declaration order. `root` has to come before `rootEnv`, and `record`
    // before `recordEnv`, because those initializers read them.
    fixtures::LogCapture log;
    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::ScopedEnv launchctlEnv{"HELMORA_LAUNCHCTL", LAUNCHCTL_RECORDER_PATH};
    const fs::path record = root / "launchctl.record";
    fixtures::ScopedEnv recordEnv{"HELMORA_LAUNCHCTL_RECORD", record.string()};
    const fixtures::TestUser user = fixtures::consoleUserForTests();
    // This is the MacOS folder of the bundle installed for company 123456. The programs are
    // expected here, and it is also the working directory the job files must name.
    const fs::path folder = root / "Library/Application Support/BrivantRemoteSupportUnattended/123456/"
                                   "BrivantRemoteSupportUnattended.app/Contents/MacOS";
    // CompanyId makes the labels. Offline is "1" here, yet the tests show that the constructor
    // flag, not this value, decides whether "-Offline" is passed. The Encrypted value must never
    // appear in a job file.
    MapLayer params{common::IParams::AccessLevel::ReadWrite,
                    {{"CompanyId", "123456"},
                     {"InstallationId", "agent00001"},
                     {"ApplicationType", "4"},
                     {"Offline", "1"},
                     {"Lang", "de"},
                     {"EnableInputServer", "1"},
                     {"Encrypted", "secret-blob"}}};
};

TEST_F(CompanionAgentsTest, TheMenuBarAgentKeepsItsLabelAndTakesTheOfflineRolesArguments)
{
    struct Case {
        bool offline;
        Lines arguments;
    };
    const Case cases[] = {
        {false, {"-CompanyId", "123456", "-InstallationId", "agent00001", "-ApplicationType", "4", "-Lang", "de"}},
        {true,
         {"-CompanyId", "123456", "-InstallationId", "agent00001", "-Offline", "1", "-ApplicationType", "4", "-Lang",
          "de"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.offline ? "offline" : "online");
        // The record is cleared so each case compares only its own launchctl calls.
        fs::remove(record);
        CompanionAgents agents(params, folder, c.offline);
        EXPECT_EQ(agents.uiLabelName(), "UnattendedUi.123456");
        agents.startUi();

        const auto spec = job(kUiLabel);
        EXPECT_EQ(spec.label, kUiLabel);
        // The program path comes first, then the role's arguments. The menu-bar agent gets Lang
        // but neither EnableInputServer nor Encrypted.
        Lines expected{(folder / "BrivantRemoteSupportUnattended").string()};
        expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(spec.arguments, expected);
        EXPECT_EQ(spec.workingDirectory, folder.string());
        EXPECT_EQ(spec.sessionTypes, Lines{"Aqua"});
        const auto uid = domainOf(user.account.uid);
        // startUi first boots out any loaded copy, then enables the label and bootstraps it from
        // the job file. All three calls go to the console user's domain, in exactly this order.
        EXPECT_EQ(calls(), (Lines{"bootout " + uid + "/" + kUiLabel, "enable " + uid + "/" + kUiLabel,
                                  "bootstrap " + uid + " " + jobFile(kUiLabel).string()}));
    }
    // The job file from the last case must not contain the Encrypted parameter value anywhere.
    EXPECT_EQ(fixtures::readFile(jobFile(kUiLabel)).find("secret-blob"), std::string::npos);
}

// The remote-control job keeps one label and one job file while being loaded into whichever user's
// domain is current. Unlike the menu-bar agent, it passes EnableInputServer instead of Lang and
// lists the LoginWindow session type too.
TEST_F(CompanionAgentsTest, RemoteControlFollowsTheConsoleUserUnderOneLabel)
{
    CompanionAgents agents(params, folder, false);
    const common::util::MacConsoleUser first{user.account.name, user.account.uid, user.account.gid};
    // A second user with uid 1, so the target domain changes to gui/1.
    const common::util::MacConsoleUser second{"daemon", 1, 1};
    agents.registerRemoteControl(first);

    const auto spec = job(kRcLabel);
    EXPECT_EQ(spec.arguments, (Lines{(folder / "HelmoraRemoteControl").string(), "-CompanyId", "123456",
                                     "-InstallationId", "agent00001", "-ApplicationType", "4", "-EnableInputServer",
                                     "1"}));
    EXPECT_EQ(spec.workingDirectory, folder.string());
    EXPECT_EQ(spec.sessionTypes, (Lines{"Aqua", "LoginWindow"}));

    // Another user at the console: the same label again, now in that user's domain.
    agents.registerRemoteControl(second);
    EXPECT_EQ(job(kRcLabel).label, kRcLabel);
    // Only the last call is checked: re-registering ends by bootstrapping the same job file into
    // gui/1.
    EXPECT_EQ(calls().back(), "bootstrap " + domainOf(1) + " " + jobFile(kRcLabel).string());

    // Removal unloads it from both domains, whoever sits at the console now.
    fs::remove(record);
    agents.unregisterRemoteControl();
    const auto removed = calls();
    // Unloading must reach both domains the label was loaded in, not only the current user's. The
    // order is not fixed, so std::find is used.
    EXPECT_NE(std::find(removed.begin(), removed.end(), "bootout " + domainOf(user.account.uid) + "/" + kRcLabel),
              removed.end());
    EXPECT_NE(std::find(removed.begin(), removed.end(), "bootout " + domainOf(1) + "/" + kRcLabel), removed.end());
    EXPECT_FALSE(fs::exists(jobFile(kRcLabel)));
}

TEST_F(CompanionAgentsTest, UnregisteringRemovesBothAgentsAndNothingElse)
{
    const std::string otherLabel = "com.brivant.remotesupport.agent.UnattendedUi.654321";
    // A job file with a different CompanyId in its label. Its content is not a valid job; it only
    // has to survive.
    fixtures::writeFile(jobFile(otherLabel), "another company's agent");
    CompanionAgents agents(params, folder, false);
    agents.startUi();
    agents.registerRemoteControl({user.account.name, user.account.uid, user.account.gid});
    ASSERT_TRUE(fs::exists(jobFile(kUiLabel)));
    ASSERT_TRUE(fs::exists(jobFile(kRcLabel)));

    fs::remove(record);
    agents.unregisterUi();
    agents.unregisterRemoteControl();
    EXPECT_FALSE(fs::exists(jobFile(kUiLabel)));
    EXPECT_FALSE(fs::exists(jobFile(kRcLabel)));
    EXPECT_TRUE(fs::exists(jobFile(otherLabel)));
    const auto uid = domainOf(user.account.uid);
    // Exactly two bootouts, UI before remote control, each in the console user's domain. Removal
    // issues no enable or bootstrap.
    EXPECT_EQ(calls(), (Lines{"bootout " + uid + "/" + kUiLabel, "bootout " + uid + "/" + kRcLabel}));
}

TEST_F(CompanionAgentsTest, WithoutACompanyIdTheLabelsEndInTheDot)
{
    // With no CompanyId the suffix is empty, so the labels end in the dot and nothing fails.
    params.removeValue("CompanyId");
    CompanionAgents agents(params, folder, false);
    EXPECT_EQ(agents.uiLabelName(), "UnattendedUi.");
    EXPECT_EQ(agents.remoteControlLabelName(), "RemoteControl.");
}

TEST_F(CompanionAgentsTest, ThePublicKeyIsKnownFromTheKeychainOrTheParameters)
{
    struct Case {
        std::string name;
        // The account is the keychain account the key is stored under. Only an account equal to
        // CompanyId "123456" counts, so "654321" stands for another company's key.
        std::string keychainAccount; // empty: nothing stored
        std::string parameter;       // empty: none
        bool known;
    };
    const Case cases[] = {
        {"neither", "", "", false},
        {"keychain only", "123456", "", true},
        {"parameter only", "", "PUBLIC-PARAM", true},
        {"both", "123456", "PUBLIC-PARAM", true},
        {"another company's key", "654321", "", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the seated user's and the running user's keychains are removed so no key is left
        // over from an earlier case. relative_path() drops the leading "/" so that each home maps
        // inside the root.
        fs::remove_all(root / user.home.relative_path() / "Library/Keychains");
        fs::remove_all(root / fixtures::runningUser().home.relative_path() / "Library/Keychains");
        if (!c.keychainAccount.empty()) {
            ASSERT_TRUE(common::util::storeKeyInKeyChain("com.Helmora.PublicKey", c.keychainAccount, "PUBLIC-STORED"));
        }
        // The parameter is removed first, so the cases with an empty parameter really have none.
        params.removeValue("publickey");
        if (!c.parameter.empty())
            params.setValue("publickey", c.parameter, false);
        // The log is cleared so has() sees only this case's debug line.
        log.clear();

        CompanionAgents agents(params, folder, false);
        EXPECT_EQ(agents.checkIfPublicKeyExists(), c.known);
        // The debug line is written in every case, "neither" included. It shows the stored key
        // only when the account matches CompanyId, and empty text otherwise.
        const std::string stored = c.keychainAccount == "123456" ? "PUBLIC-STORED" : "";
        EXPECT_TRUE(log.has("UnattendedApplication", "debug",
                            "Retrieved public key from keychain: " + stored + ", from params: " + c.parameter));
    }
}

} // namespace
} // namespace corvale::unattended
