// Self-registration with launchd: daemon or agent, the elevated re-run, the
// fall-back to an agent, with launchctl recorded.
#include "service-runtime/params/json_params.h"
#include "service-runtime/processmutex/process_mutex.h"
#include "handler_fixture.h"

using namespace handler_test;
using common::ApplicationType;

namespace {

class RegistrationTest : public HandlerTest {
protected:
    // The installation id written here is the one both expected job argument lists below end with.
    RegistrationTest() { fixtures::writeFile(work / "mandatory.json", R"({"InstallationId": "inst000001"})"); }

    std::vector<std::string> daemonJob() const
    {
        // Daemon jobs run the canonical program path with -Service; agent jobs are the same
        // without it.
        return {fs::canonical(program).string(), "-Service", "-RegisteredProcess", "-InstallationId", "inst000001"};
    }
    std::vector<std::string> agentJob() const
    {
        return {fs::canonical(program).string(), "-RegisteredProcess", "-InstallationId", "inst000001"};
    }
    // The bootstrap calls launchctl received, each as its domain.
    std::vector<std::string> bootstrapped() const
    {
        // Keeps only three-argument bootstrap calls and takes their domain, e.g. "system" for a
        // daemon or "gui/501" for a console user with uid 501.
        std::vector<std::string> domains;
        for (auto const& call : launchctlCalls())
            if (call.size() == 3 && call[0] == "bootstrap")
                domains.push_back(call[1]);
        return domains;
    }
    // Scripts launchctl's exit codes, one call after the other.
    void launchctlAnswers(std::string const& codes)
    {
        // Each line is the exit code for the next launchctl call in turn. With "0\n0\n5\n", the
        // third call exits with 5.
        fixtures::writeFile(exitCodes, codes);
    }
    // UserMode from params.json, or "<absent>" when the key is missing.
    std::string userMode() const { return valueIn(work / "params.json", "UserMode"); }

    const fs::path exitCodes = root / "launchctl.codes";
    fixtures::ScopedEnv exitCodesEnv{"HELMORA_LAUNCHCTL_EXIT_CODES", exitCodes.string()};
};

} // namespace

TEST_F(RegistrationTest, AsRootADaemonIsRegisteredInPlaceOfTheUsersAgent)
{
    // Starting in user mode lets the test see a daemon registration remove the mode.
    fixtures::writeFile(work / "params.json", R"({"UserMode": "1"})");
    // canBecomeRoot defaults to true, so -regsvc registers directly without the prompt and ends
    // with 0.
    EXPECT_EQ(start({"-regsvc"}), 0);

    const auto label = std::string("com.brivant.remotesupport.daemon.attended");
    const auto calls = launchctlCalls();
    ASSERT_GE(calls.size(), 4u);
    // The order is checked: first the console user's agent is booted out, then the daemon's
    // earlier job is booted out and enabled, and last the plist is bootstrapped into the system
    // domain.
    EXPECT_EQ(calls[0],
              (std::vector<std::string>{"bootout", agentDomain() + "/com.brivant.remotesupport.agent.attended"}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"bootout", "system/" + label}));
    EXPECT_EQ(calls[2], (std::vector<std::string>{"enable", "system/" + label}));
    EXPECT_EQ(calls[3], (std::vector<std::string>{"bootstrap", "system", daemonPlist("attended").string()}));
    EXPECT_EQ(jobArguments(daemonPlist("attended")), daemonJob());
    EXPECT_EQ(launchd::readJobFile(daemonPlist("attended")).job.workingDirectory, work.string());
    EXPECT_EQ(userMode(), "<absent>") << "a daemon registration ends user mode";
    EXPECT_TRUE(authoriser.calls.empty());
}

TEST_F(RegistrationTest, ARunningDaemonInstanceIsLeftAlone)
{
    // Holding the service-mode mutex for the Attended role, with an empty second part, makes the
    // handler find an instance already running.
    common::ProcessMutex daemon(common::getProcessMutexName(ApplicationType::Attended, ""),
                                common::ProcessMutex::MutexMode::Service);
    ASSERT_EQ(daemon.createMutex(), common::ProcessMutex::kLocked);

    // An instance already running gives exit code 4, with no launchctl call and no plist written.
    EXPECT_EQ(start({"-regsvc"}), 4);
    EXPECT_TRUE(log.has("ApplicationHandler", "info", "Process is already running, no need to start a new one."));
    EXPECT_TRUE(launchctlCalls().empty());
    EXPECT_FALSE(fs::exists(daemonPlist("attended")));
}

TEST_F(RegistrationTest, WithoutRootTheProgramIsRunAgainThroughTheAdministratorPrompt)
{
    // Each case sets the prompt's answer and whether params.json starts in user mode. It then
    // gives the expected exit code, the logged failure and whether an agent was registered
    // instead.
    struct Case {
        const char* name;
        int status;
        bool userMode;
        int expected;
        const char* failure; // the logged prompt failure, or null
        bool agent;          // the fall-back registered an agent
    };
    // Accepted ends with 3 and writes nothing here, since the prompt's run is only recorded.
    // Cancelled falls back to an agent and ends with 0. A denial or other failure while already in
    // user mode ends with 2 and no agent.
    const Case cases[] = {
        {"accepted", osapi::kAuthorizationSuccess, false, 3, nullptr, false},
        {"cancelled", osapi::kAuthorizationCanceled, false, 0,
         "sudo failed: -60006, msg: The authorization was canceled by the user.", true},
        {"denied in user mode", osapi::kAuthorizationDenied, true, 2,
         "sudo failed: -60005, msg: The authorization was denied.", false},
        {"failed otherwise", osapi::kAuthorizationToolExecuteFailure, true, 2, "sudo failed: -60031, msg: ", false},
    };
    // With becoming root refused, the handler cannot write the LaunchDaemons folder and turns to
    // the administrator prompt.
    canBecomeRoot = false;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        authoriser.calls.clear();
        authoriser.status = c.status;
        // The record, the agent plist and params.json are reset on each pass, so one case's
        // results cannot satisfy the next.
        fs::remove(record);
        fs::remove(agentPlist("attended"));
        fixtures::writeFile(work / "params.json", c.userMode ? R"({"UserMode": "1"})" : "{}");

        EXPECT_EQ(start({"-regsvc"}), c.expected);
        EXPECT_TRUE(log.has("ApplicationHandler", "warning", "unable to set uid to 0"));
        EXPECT_TRUE(
            log.has("ApplicationHandler", "info", "Cannot write LaunchDaemons folder, restart with privileges"));
        ASSERT_EQ(authoriser.calls.size(), 1u);
        // The prompt must be asked to run the canonical program with only the original -regsvc
        // argument.
        EXPECT_EQ(authoriser.calls[0].tool, fs::canonical(program));
        EXPECT_EQ(authoriser.calls[0].arguments, std::vector<std::string>{"-regsvc"});
        if (c.failure) {
            EXPECT_TRUE(log.has("ApplicationHandler", "error", c.failure));
            EXPECT_TRUE(log.has("ApplicationHandler", "error", "Couldn't register service, error: ElevationDeclined"));
        } else {
            EXPECT_TRUE(
                log.has("ApplicationHandler", "info", "Elevated daemon registering process succesfully started"));
        }
        EXPECT_FALSE(fs::exists(daemonPlist("attended")));
        // No daemon plist is written in-process; only the cancelled case leaves an agent plist.
        EXPECT_EQ(fs::exists(agentPlist("attended")), c.agent);
        if (c.agent) {
            EXPECT_EQ(jobArguments(agentPlist("attended")), agentJob());
            // The agent fall-back also switches user mode on.
            EXPECT_EQ(userMode(), "1");
        }
    }
}

TEST_F(RegistrationTest, WithoutServiceModeTheConsoleUsersAgentIsRegistered)
{
    // Without -regsvc the start registers an agent in the console user's gui domain, ends with 0
    // and never prompts.
    EXPECT_EQ(start({}), 0);
    EXPECT_TRUE(log.has("ApplicationHandler", "info", "Start applet in user mode"));
    EXPECT_EQ(bootstrapped(), std::vector<std::string>{agentDomain()});
    const auto job = launchd::readJobFile(agentPlist("attended")).job;
    EXPECT_EQ(job.arguments, agentJob());
    // The agent job is limited to the Aqua and LoginWindow session types.
    EXPECT_EQ(job.sessionTypes, (std::vector<std::string>{"Aqua", "LoginWindow"}));
    EXPECT_EQ(userMode(), "1");
    EXPECT_TRUE(authoriser.calls.empty());
}

TEST_F(RegistrationTest, LabelsFollowTheRole)
{
    struct Case {
        const char* name;
        ApplicationType type;
        std::vector<std::string> tokens;
        const char* label;
    };
    // Unattended roles take the company id as their label, with or without -Offline; an attended
    // leave-behind start uses the label leavebehind.
    const Case cases[] = {
        {"agent", ApplicationType::Unattended, {"-CompanyId", "acme"}, "acme"},
        {"offline agent", ApplicationType::Unattended, {"-CompanyId", "acme", "-Offline", "1"}, "acme"},
        {"left behind", ApplicationType::Attended, {"-LeaveBehind", "1", "-SessionId", "77"}, "leavebehind"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The agent folder is emptied for each case, so an existing plist proves this case wrote
        // it.
        fs::remove_all(agentFolder);
        fs::create_directories(agentFolder);
        EXPECT_EQ(start(c.tokens, c.type), 0);
        EXPECT_TRUE(fs::exists(agentPlist(c.label)));
    }
}

TEST_F(RegistrationTest, ACompanyIdThatIsNoSafeLabelRegistersNothing)
{
    // The rejected ids are one with a space, one with an ampersand, a dot-dot path part, and one
    // with non-ASCII bytes.
    for (const char* companyId : {"acme corp", "a&b", "..", "caf\xc3\xa9"}) {
        SCOPED_TRACE(companyId);
        log.clear();
        fs::remove_all(agentFolder);
        fs::create_directories(agentFolder);
        // A refused id ends with 8 before any plist or bootstrap, so the agent folder stays empty.
        EXPECT_EQ(start({"-CompanyId", companyId}, ApplicationType::Unattended), 8);
        EXPECT_TRUE(log.has("ApplicationHandler", "error", "Refusing the company id as a launchd label"));
        EXPECT_TRUE(fs::is_empty(agentFolder));
        EXPECT_TRUE(bootstrapped().empty());
    }
}

TEST_F(RegistrationTest, ADaemonThatOthersCouldReplaceIsRefusedForAnAgent)
{
    ::chmod((work / "Helmora.app").c_str(), 0777);
    // The bundle is made writable by everyone, so the daemon registration is refused and the
    // console user's agent is registered instead; the start still ends with 0.
    EXPECT_EQ(start({"-regsvc"}), 0);
    EXPECT_TRUE(log.has("ApplicationHandler", "error", "Refusing to register " + fs::canonical(program).string() +
                                                             " as a daemon: " + (work / "Helmora.app").string() +
                                                             " can be written by others"));
    EXPECT_TRUE(log.has("ApplicationHandler", "error", "Couldn't register service, error: UnknownErrorOccurred"));
    EXPECT_FALSE(fs::exists(daemonPlist("attended")));
    EXPECT_EQ(bootstrapped(), std::vector<std::string>{agentDomain()});
}

TEST_F(RegistrationTest, LaunchdFailuresGiveEightOrTheAgentFallBack)
{
    // Bootouts and enables that fail are only logged; a failed bootstrap fails the registration.
    launchctlAnswers("0\n0\n5\n");
    // Here the third call, the agent's bootstrap, gets 5, so the start ends with 8.
    EXPECT_EQ(start({}), 8);

    // The daemon's bootstrap fails (after the agent bootout, bootout and enable); the agent's succeeds.
    fs::remove(record);
    fs::remove(work / "params.json"); // no longer in user mode
    launchctlAnswers("0\n0\n0\n5\n");
    // The fourth answer, 5, hits the daemon's bootstrap after the agent bootout, bootout and
    // enable. The handler logs the failure and registers the agent, whose later calls succeed, so
    // the start ends with 0.
    EXPECT_EQ(start({"-regsvc"}), 0);
    EXPECT_TRUE(log.has("ApplicationHandler", "error", "Couldn't register service, error: UnknownErrorOccurred"));
    // Both bootstraps are recorded: system first, then the user's gui domain.
    EXPECT_EQ(bootstrapped(), (std::vector<std::string>{"system", agentDomain()}));
}

TEST_F(RegistrationTest, RemovingTheRegistrationOfAUserAgentLeavesIt)
{
    // A handler built without -regsvc is for a user agent; unregistering it logs only the
    // application step and makes no launchctl call.
    auto handler = makeHandler({});
    handler->unregisterApplication();
    EXPECT_TRUE(log.has("ApplicationHandler", "info", "Unregister application."));
    EXPECT_FALSE(log.has("ApplicationHandler", "info", "Unregister service."));
    EXPECT_TRUE(launchctlCalls().empty());
    // getUId for RemoteControl returns empty and logs an assertion that this component should not
    // call it.
    EXPECT_EQ(handler->getUId(ApplicationType::RemoteControl), "");
    EXPECT_TRUE(log.has("assert", "error", "This component shouldn't call this code"));
}
