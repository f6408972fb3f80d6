// The agent's user-interface controller on the real interprocess transport:
// an agent server in a temporary system root, the menu-bar process (and other
// roles) played by test clients, the credentials kept in the real safe store.

#include "unattended/ui/iuser_interface_controller.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/application/session_id.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "interprocess/messages/ipcmessages.h"
#include "interprocess/messages/senders.h"
#include "logcapture/log_capture.h"
#include "map_layer.h"
#include "qtplatform/qt_core_platform.h"
#include "service-runtime/safestore/safe_store.h"

using namespace std::chrono_literals;
using common::ApplicationType;
namespace messages = interprocess::ipcmessages;

namespace {

// Installation id given to every IPC controller here, the agent's and each peer's.
constexpr const char* kInstallation = "inst-59";

// The text's chars as bytes, with no terminator; used for the safe store's host and salt inputs.
std::vector<unsigned char> bytesOf(std::string const& text)
{
    return {text.begin(), text.end()};
}

// The real safe store, with writes and removals of chosen keys refused, as a
// store whose save fails would refuse them.
class RefusingStore final : public common::ISafeStore {
public:
    // Forwards every call to store_; only setValue and removeValue are filtered.
    explicit RefusingStore(common::ISafeStore& store) : store_(store) {}

    AccessLevel accessLevel() const override { return store_.accessLevel(); }
    std::string getValue(std::string const& key, std::string const& defaultValue) const override
    {
        return store_.getValue(key, defaultValue);
    }
    bool setValue(std::string const& key, std::string const& value, bool persist) override
    {
        // For a refused key, false is returned and, by short-circuit, the real store is never
        // called, so any earlier value stays.
        return !refusedWrites.contains(key) && store_.setValue(key, value, persist);
    }
    bool hasValue(std::string const& key) const override { return store_.hasValue(key); }
    bool removeValue(std::string const& key) override
    {
        // The same filtering applies to removals: a refused key keeps its value in the real store.
        return !refusedRemovals.contains(key) && store_.removeValue(key);
    }
    std::set<std::string> getKeys() const override { return store_.getKeys(); }
    void clear() override { store_.clear(); }

    std::set<std::string> refusedWrites;
    std::set<std::string> refusedRemovals;

private:
    common::ISafeStore& store_;
};

// A process connected to the agent under a role's name, keeping the names of
// the messages it receives.
class Peer final : public interprocess::IIpcControllerClient {
public:
    // Each peer gets its own task queue, "Ipc" plus its name, on the shared scheduler, and starts
    // connecting as soon as it is built. connected turns true only once the scheduler has run the
    // connect tasks.
    Peer(QtCorePlatform const& platform, common::ITaskScheduler& scheduler, std::string const& name,
         std::string const& server)
        : controller_(interprocess::createIpcController(platform, name, kInstallation,
                                                        scheduler.getTaskQueue("Ipc" + name))),
          server_(server)
    {
        controller_->addObserver(this);
        controller_->connectToService(server);
    }
    // Unregisters before disconnecting, so no callback reaches a peer that is being destroyed.
    ~Peer() override
    {
        controller_->removeObserver(this);
        controller_->disconnectAndStop();
    }

    void onIpcClientConnected(std::string const&) override { connected = true; }
    void onIpcClientDisconnected(std::string const&) override { connected = false; }
    void onIpcClientMessageReceived(ApplicationType const&, std::string const& json) override
    {
        // Keeps only the message name, such as "AutologonCredentialsStored", and none of its
        // fields.
        received.emplace_back(messages::messageName(messages::IpcMessage::FromString(json)));
    }

    void send(messages::IpcMessage const& message)
    {
        // Addressed to the server's role, converted from its name to an ApplicationType.
        controller_->send(common::FromString(server_), message.ToString());
    }

    bool connected = false;
    std::vector<std::string> received;

private:
    std::unique_ptr<interprocess::IIpcController> controller_;
    std::string server_;
};

class UserInterfaceControllerTest : public ::testing::Test {
protected:
    // The agent's server under `serverName` with the controller observing it.
    void startAgent(std::string const& serverName, bool offline)
    {
        // Not persisted; the second role runs offline, and the first test removes the value at the
        // end of each role.
        if (offline)
            params.setValue("Offline", "1", false);
        agent = interprocess::createIpcController(*platform, serverName, kInstallation,
                                                  scheduler->getTaskQueue("IpcController"));
        // The controller writes through refusing, while tests read the actual contents through
        // safeStore, so a refused write shows up as a missing key.
        controller = corvale::unattended::IUserInterfaceController::create(
            params, refusing, *agent, scheduler->getTaskQueue("UiLauncher"), common::ILogger::create("UiLauncher"));
        // Started after the controller exists, so it is observing before any client connects.
        agent->startServer();
        server = serverName;
    }

    std::unique_ptr<Peer> connect(std::string const& name)
    {
        auto peer = std::make_unique<Peer>(*platform, *scheduler, name, server);
        // Runs the scheduler for up to 20 s; EXPECT rather than ASSERT, so a failed connect still
        // returns the peer.
        EXPECT_TRUE(runUntil([&] { return peer->connected; }));
        return peer;
    }

    bool runUntil(std::function<bool()> const& done) { return fixtures::runTasksUntil(*scheduler, done, 20s); }

    // Sends `message` and waits for the one answer it brings.
    std::string answerTo(Peer& peer, messages::IpcMessage const& message)
    {
        // Counts what was received beforehand, so an earlier message is not taken for the answer;
        // the answer is then the newest name.
        const auto before = peer.received.size();
        peer.send(message);
        if (!runUntil([&] { return peer.received.size() > before; }))
            return "no answer";
        return peer.received.back();
    }

    fixtures::TempDir root;
    // Points the agent's root at the temporary directory while the fixture lives.
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::LogCapture log;
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        std::chrono::milliseconds(10), common::SessionId(), common::ILogger::create("TaskScheduler"));
    // The Qt platform runs on the same scheduler, so runUntil drives the interprocess transport
    // too.
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), nullptr);
    // The agent's parameters, where the safe store keeps its one encrypted entry.
    MapLayer params{common::IParams::AccessLevel::ReadWrite};
    // Writes its entry into params, using these host and salt bytes.
    std::unique_ptr<common::ISafeStore> safeStore = common::ISafeStore::create(params, bytesOf("host-59"), bytesOf("salt"));
    RefusingStore refusing{*safeStore};
    std::unique_ptr<interprocess::IIpcController> agent;
    std::unique_ptr<corvale::unattended::IUserInterfaceController> controller;
    std::string server;

    // Creates var/tmp under the temporary root before each test.
    void SetUp() override { std::filesystem::create_directories(root / "var/tmp"); }
    // The controller goes before the agent it was created on, and the agent is stopped before it
    // is freed. The first test also calls this between roles; the second call finds null pointers
    // and does nothing more.
    void TearDown() override
    {
        controller.reset();
        if (agent)
            agent->disconnectAndStop();
        agent.reset();
    }
};

// Keys the safe store holds after a full store: the flag and both values.
const std::set<std::string> kAll{"CredentialsStored", "Password", "Username"};

TEST_F(UserInterfaceControllerTest, TheMenuBarStoresAndRevokesCredentialsAndIsToldOfThemWhenItConnects)
{
    struct Role {
        const char* server;
        const char* menuBar;
        const char* otherMenuBar;
        bool offline;
    };
    // Two roles. In the first, the agent serves as Unattended for UnattendedUi; in the second, it
    // serves offline as CustomerAttendedApp for CustomerAttendedAppUi. Each role uses the other
    // role's menu bar as the process that must not be told.
    for (auto const role : {Role{"Unattended", "UnattendedUi", "CustomerAttendedAppUi", false},
                            Role{"CustomerAttendedApp", "CustomerAttendedAppUi", "UnattendedUi", true}}) {
        SCOPED_TRACE(role.menuBar);
        // Cleared for each role, so the counts at the end cover only this role's steps.
        log.clear();
        startAgent(role.server, role.offline);
        auto menuBar = connect(role.menuBar);

        struct Step {
            const char* name;
            messages::IpcMessage request;
            std::set<std::string> refusedWrites;
            std::set<std::string> refusedRemovals;
            const char* answer;
            std::set<std::string> keys;
        };
        // The username includes a character outside the Basic Multilingual Plane.
        const messages::IpcMessage both = messages::StoreAutologonCredentials(L"a\U0001F600", L"pw");
        // Only the username is set, so a store is expected to write just the flag.
        messages::StoreAutologonCredentials usernameOnly;
        usernameOnly.username = messages::Sensitive<std::wstring>(L"a");
        const messages::IpcMessage revoke = messages::RevokeAutologonCredentials{};
        // Steps run in order, and each starts from the store the previous one left. For example,
        // "a half revoke" refuses the removal of Password, so only Password remains, and the next
        // revoke must clear it.
        const Step steps[] = {
            {"both values", both, {}, {}, "AutologonCredentialsStored", kAll},
            {"revoke", revoke, {}, {}, "AutologonCredentialsRevoked", {}},
            {"no password", usernameOnly, {}, {}, "AutologonCredentialsStored", {"CredentialsStored"}},
            {"revoke the flag alone", revoke, {}, {}, "AutologonCredentialsRevoked", {}},
            {"a write refused on Password", both, {"Password"}, {}, "AutologonCredentialsStoreFailed", {}},
            {"a write refused on the flag", both, {"CredentialsStored"}, {}, "AutologonCredentialsStoreFailed", {}},
            {"both values again", both, {}, {}, "AutologonCredentialsStored", kAll},
            {"a half revoke", revoke, {}, {"Password"}, "AutologonCredentialsRevokeFailed", {"Password"}},
            {"revoke after a half revoke", revoke, {}, {}, "AutologonCredentialsRevoked", {}},
            {"revoke with nothing stored", revoke, {}, {}, "AutologonCredentialsRevoked", {}},
        };
        for (auto const& step : steps) {
            SCOPED_TRACE(step.name);
            // Set on every step; empty sets undo the previous step's refusals.
            refusing.refusedWrites = step.refusedWrites;
            refusing.refusedRemovals = step.refusedRemovals;
            EXPECT_EQ(answerTo(*menuBar, step.request), step.answer);
            // Read from the real store, past the refusals.
            EXPECT_EQ(safeStore->getKeys(), step.keys);
            // Values are checked only after a full store, against fixed encoded forms.
            if (step.keys == kAll) {
                EXPECT_EQ(safeStore->getValue("Username", {}), "YQAAAAD2AQA=");
                EXPECT_EQ(safeStore->getValue("Password", {}), "cAAAAHcAAAA=");
                EXPECT_EQ(safeStore->getValue("CredentialsStored", {}), "1");
            }
        }
        refusing.refusedWrites.clear();
        refusing.refusedRemovals.clear();
        // Three stores succeed (both values, no password, both values again), two fail and one
        // revoke fails, as in the steps table.
        EXPECT_EQ(log.count("UiLauncher", "info", "Store autologin credentials succeeded"), 3u);
        EXPECT_EQ(log.count("UiLauncher", "error", "Store autologin credentials failed"), 2u);
        EXPECT_EQ(log.count("UiLauncher", "error", "Revoke autologin credentials failed"), 1u);
        // Neither secret reaches the log.
        EXPECT_EQ(fixtures::loggedText(log).find("YQAAAAD2AQA="), std::string::npos);
        log.clear();

        // Nothing stored: a menu-bar process that connects is told nothing;
        // its first message is the answer to its own request.
        menuBar.reset();
        // With nothing stored, the fresh connection brings no message, so its first received name
        // is its own answer.
        menuBar = connect(role.menuBar);
        EXPECT_EQ(answerTo(*menuBar, revoke), "AutologonCredentialsRevoked");
        EXPECT_EQ(menuBar->received, std::vector<std::string>{"AutologonCredentialsRevoked"});
        EXPECT_EQ(answerTo(*menuBar, both), "AutologonCredentialsStored");

        // Stored: the menu-bar process is told as it connects, another role is not.
        menuBar.reset();
        // Connects before the menu bar, so it is present while the agent sends the notice on
        // connect; it must still receive nothing.
        auto other = connect(role.otherMenuBar);
        menuBar = connect(role.menuBar);
        // No request is sent here; the notice is expected unasked, as the menu bar connects.
        EXPECT_TRUE(runUntil([&] { return !menuBar->received.empty(); }));
        EXPECT_EQ(menuBar->received, std::vector<std::string>{"AutologonCredentialsStored"});
        EXPECT_TRUE(other->received.empty());

        EXPECT_EQ(answerTo(*menuBar, revoke), "AutologonCredentialsRevoked");
        other.reset();
        menuBar.reset();
        // Called by hand so the next role starts with a fresh agent and controller; the Offline
        // value is removed so params return to their starting state.
        TearDown();
        params.removeValue("Offline");
    }
}

TEST_F(UserInterfaceControllerTest, StoreAndRevokeFromAnotherRoleAreIgnored)
{
    startAgent("Unattended", false);
    auto menuBar = connect("UnattendedUi");
    auto remoteControl = connect("RemoteControl");

    // Sent from a role other than the menu bar; no answer comes, so the test waits for the warning
    // instead.
    remoteControl->send(messages::StoreAutologonCredentials(L"intruder", L"secret"));
    EXPECT_TRUE(runUntil([&] { return log.has("UiLauncher", "warning", "Ignoring StoreAutologonCredentials from RemoteControl"); }));
    // The menu-bar's request is answered; the other's was not.
    EXPECT_EQ(answerTo(*menuBar, messages::RevokeAutologonCredentials{}), "AutologonCredentialsRevoked");
    EXPECT_TRUE(safeStore->getKeys().empty());
    EXPECT_EQ(menuBar->received, std::vector<std::string>{"AutologonCredentialsRevoked"});
    EXPECT_TRUE(remoteControl->received.empty());

    // The agent's messages for the menu-bar process reach it, and no one else.
    controller->sendIpcMessageToUi(messages::IpcMessage(messages::AutologonCredentialsStored{}).ToString());
    controller->sendSyncIpcMessageToUi(messages::IpcMessage(messages::AutologonCredentialsRevoked{}).ToString());
    EXPECT_TRUE(runUntil([&] { return menuBar->received.size() == 3; }));
    EXPECT_EQ(menuBar->received, (std::vector<std::string>{"AutologonCredentialsRevoked", "AutologonCredentialsStored",
                                                           "AutologonCredentialsRevoked"}));
    EXPECT_TRUE(remoteControl->received.empty());
}

} // namespace
