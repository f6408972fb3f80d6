// The terminal input server over a fake keyboard host and platform part:
// what it accepts, what its input thread applies, and its end.

#include "input/server/terminal_input_server.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "fixtures/child_process.h"
#include "input/keyboard/host.h"
#include "input/runtime/clock.h"
#include "support/runtime_log.h"

namespace {

using namespace QVXMouseFlags;
using Strings = std::vector<std::string>;

// A move to this x holds the input thread until the gate opens.
constexpr std::int32_t kGateX = -999;

// What the fake parts saw, in order: "key <key>", "mouse <flags> <x>",
// "reset", "host gone", "platform gone".
class Journal {
public:
    // Each entry goes in under the mutex, so entries from the input thread and the test thread
    // keep one order.
    void add(std::string entry)
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
        changed_.notify_all();
    }
    // Returns a copy, so callers can search it while the input thread keeps adding.
    Strings entries() const
    {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // Waits (up to 20 s) for an entry.
    bool has(std::string const& entry) const
    {
        return fixtures::eventually([&] {
            auto const all = entries();
            return std::find(all.begin(), all.end(), entry) != all.end();
        });
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

    void closeGate()
    {
        // Also clears atGate_, so waitingAtGate() sees only a fresh arrival, not an earlier one.
        std::lock_guard lock(mutex_);
        gateOpen_ = false;
        atGate_ = false;
    }
    void openGate()
    {
        std::lock_guard lock(mutex_);
        gateOpen_ = true;
        changed_.notify_all();
    }
    // Runs on the input thread, from FakePlatformPart::mouse_event: it marks the arrival and
    // blocks until openGate(); the gate move's own entry is added only after it passes.
    void passGate()
    {
        std::unique_lock lock(mutex_);
        atGate_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return gateOpen_; });
    }
    bool waitingAtGate()
    {
        std::unique_lock lock(mutex_);
        // Gives up after 20 s and returns false, so a thread that never arrives fails the test.
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return atGate_; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Strings entries_;
    // Open by default, so moves to kGateX pass unless a test closes the gate.
    bool gateOpen_ = true;
    bool atGate_ = false;
};

// Records packets, resets and switches; its destructor adds "host gone", which the ending test
// orders against the other entries.
class FakeHost final : public IQVXKbHost {
public:
    explicit FakeHost(Journal& journal) : journal_(journal) {}
    ~FakeHost() override { journal_.add("host gone"); }
    void HandlePacket(CQVXKbPacket const& packet) override { journal_.add("key " + std::to_string(packet.key)); }
    void InjectKbEvent(CQVXKbEvent const&) override {}
    void SetKbEventFilter(IQVXKbEventFilter*) override {}
    void ResetKbState() override { journal_.add("reset"); }
    CQVXKbModifiers GetModifiers() override { return {}; }
    CQVXKbModifiers GetOsModifiers() override { return {}; }
    void SetModifiers(CQVXKbModifiers) override {}
    void LegacySwapAltCmdKeys(bool swap) override { journal_.add(swap ? "swap on" : "swap off"); }
    void SetRawScancodeMode(bool raw) override { journal_.add(raw ? "raw on" : "raw off"); }
    void SetLegacyKeyInjection(bool) override {}
    void EnableLayoutDetection() override {}
    void DisableLayoutDetection() override {}
    void SetLayoutChangeListener(IQVXKbLayoutChangeListener*) override {}

private:
    Journal& journal_;
};

// Records each mouse call by its flags and x only, so y and data are never checked; GetMousePos
// reports position, which is why releases appear at x 7.
class FakePlatformPart final : public IQVXTerminalInputServerImpl {
public:
    explicit FakePlatformPart(Journal& journal) : journal_(journal) {}
    ~FakePlatformPart() override { journal_.add("platform gone"); }
    void mouse_event(std::uint32_t flags, std::uint32_t x, std::uint32_t, std::uint32_t) override
    {
        if (static_cast<std::int32_t>(x) == kGateX)
            journal_.passGate();
        char text[32];
        // Same format as mouse() below, so journal entries and expected strings compare as text.
        std::snprintf(text, sizeof text, "mouse %#x %d", flags, static_cast<int>(x));
        journal_.add(text);
    }
    CQVXPoint GetMousePos() override { return position; }
    void EnableLocalInput(bool enable) override { journal_.add(enable ? "local on" : "local off"); }
    bool IsLocalKeyHeldDown() override { return keyHeld; }
    std::uint64_t GetLastLocalInputTime() override { return lastLocalInput; }

    CQVXPoint position{7, 8};
    // Atomic because the test thread sets these while the server may be using them from its own
    // thread.
    std::atomic<bool> keyHeld{false};
    std::atomic<std::uint64_t> lastLocalInput{0};

private:
    Journal& journal_;
};

// Must keep the format used in FakePlatformPart::mouse_event, or no entry will ever match.
std::string mouse(std::uint32_t flags, int x)
{
    char text[32];
    std::snprintf(text, sizeof text, "mouse %#x %d", flags, x);
    return text;
}
std::string key(std::uint32_t code) { return "key " + std::to_string(code); }

class TerminalInputServer : public ::testing::Test {
protected:
    TerminalInputServer()
    {
        IQVXTerminalInputServer::Parts parts;
        parts.keyboardHost = [this] { return std::make_unique<FakeHost>(journal); };
        // Keeps a plain pointer to the part the server owns, valid until the server is destroyed;
        // tests use it to set keyHeld and lastLocalInput.
        parts.platformPart = [this](IQVXTerminalInputServer&) {
            auto part = std::make_unique<FakePlatformPart>(journal);
            platform = part.get();
            return part;
        };
        server = IQVXTerminalInputServer::CreateInstance(std::move(parts));
    }

    // A plain move at y 0 that does not wait to be applied.
    QVXRESULT move(std::int32_t x) { return server->GenerateMouseEvent({x, 0, CQVXMouseEventArgs::maMove, CQVXMouseEventArgs::mbNone, false}); }
    QVXRESULT press(std::int32_t x, bool down = true)
    {
        return server->GenerateMouseEvent({x, 0, down ? CQVXMouseEventArgs::maButtonDown : CQVXMouseEventArgs::maButtonUp,
                                           CQVXMouseEventArgs::mbLeft, false});
    }
    // Only the key code varies; the other fields stay the same for every key.
    QVXRESULT type(std::uint32_t code) { return server->GenerateKeyboardEvent({3, code, 0, 0, false}); }

    // Holds the input thread at the gate, so that what is asked meanwhile
    // waits in the queue as one batch.
    void holdTheThread()
    {
        // Closing first makes the gate move block the thread, and waiting for its arrival ensures
        // that every later request queues behind it.
        journal.closeGate();
        ASSERT_EQ(move(kGateX), QVX_OK);
        ASSERT_TRUE(journal.waitingAtGate());
    }
    // The entries after the gate's.
    Strings afterTheGate()
    {
        Strings entries = journal.entries();
        // The gate's entry is its move; if it is missing, every entry is returned.
        auto const gate = std::find(entries.begin(), entries.end(), mouse(0xC001, kGateX));
        return {gate == entries.end() ? entries.begin() : gate + 1, entries.end()};
    }
    // Lets the thread go and waits for `last`.
    Strings release(std::string const& last)
    {
        // Waits for last rather than a count, so last must be the final entry the batch applies.
        journal.openGate();
        EXPECT_TRUE(journal.has(last));
        return afterTheGate();
    }

    input_test::RuntimeLog log;
    Journal journal;
    FakePlatformPart* platform = nullptr;
    std::unique_ptr<IQVXTerminalInputServer> server;
};

TEST_F(TerminalInputServer, OfAQueuedBatchOfSixOrMoreOnlyTheLastOfConsecutiveMovesIsApplied)
{
    ASSERT_TRUE(server->Start());
    enum Request { Move, Key, Press };
    struct Case {
        const char* what;
        std::vector<std::pair<Request, int>> requests;
        Strings applied;
    };
    const Case cases[] = {
        {"five moves",
         {{Move, 1}, {Move, 2}, {Move, 3}, {Move, 4}, {Move, 5}},
         {mouse(0xC001, 1), mouse(0xC001, 2), mouse(0xC001, 3), mouse(0xC001, 4), mouse(0xC001, 5)}},
        {"six moves", {{Move, 1}, {Move, 2}, {Move, 3}, {Move, 4}, {Move, 5}, {Move, 6}}, {mouse(0xC001, 6)}},
        // A button request is a move to its point and the button there.
        {"move, key, move, move, button, move",
         {{Move, 1}, {Key, 65}, {Move, 3}, {Move, 4}, {Press, 5}, {Move, 6}},
         {mouse(0xC001, 1), key(65), mouse(0xC001, 5), mouse(0xC002, 5), mouse(0xC001, 6)}},
        {"five events, two moves in a row", {{Move, 1}, {Move, 2}, {Key, 65}, {Press, 4}},
         {mouse(0xC001, 1), mouse(0xC001, 2), key(65), mouse(0xC001, 4), mouse(0xC002, 4)}},
    };
    for (auto const& c : cases) {
        // Holding the thread makes every request of the case queue together as one batch behind
        // the gate.
        holdTheThread();
        for (auto const& [request, value] : c.requests) {
            QVXRESULT const result = request == Move ? move(value) : request == Key ? type(value) : press(value);
            ASSERT_EQ(result, QVX_OK) << c.what;
        }
        EXPECT_EQ(release(c.applied.back()), c.applied) << c.what;
        // The gate move and this case's entries are cleared, so the next case's afterTheGate()
        // finds only its own gate.
        journal.clear();
    }
}

TEST_F(TerminalInputServer, MouseRequestsBecomeTheseEvents)
{
    ASSERT_TRUE(server->Start());
    using A = CQVXMouseEventArgs;
    struct Case {
        A::TMouseAction action;
        A::TMouseButton button;
        std::int32_t x;
        Strings events;
    };
    // From the table: a button request posts a move and then the button's flags; a down with no
    // button, and the unknown actions 3 and 9, post 0xC000 after the move; a wheel posts no move,
    // and x 0 versus 2 selects 0x0800 versus 0x1800.
    const Case cases[] = {
        {A::maMove, A::mbNone, 10, {mouse(0xC001, 10)}},
        {A::maButtonDown, A::mbLeft, 11, {mouse(0xC001, 11), mouse(0xC002, 11)}},
        {A::maButtonUp, A::mbLeft, 12, {mouse(0xC001, 12), mouse(0xC004, 12)}},
        {A::maButtonDown, A::mbRight, 13, {mouse(0xC001, 13), mouse(0xC008, 13)}},
        {A::maButtonUp, A::mbRight, 14, {mouse(0xC001, 14), mouse(0xC010, 14)}},
        {A::maButtonDown, A::mbMiddle, 15, {mouse(0xC001, 15), mouse(0xC020, 15)}},
        {A::maButtonUp, A::mbMiddle, 16, {mouse(0xC001, 16), mouse(0xC040, 16)}},
        {A::maButtonDown, A::mbNone, 17, {mouse(0xC001, 17), mouse(0xC000, 17)}},
        {static_cast<A::TMouseAction>(3), A::mbLeft, 18, {mouse(0xC001, 18), mouse(0xC000, 18)}},
        {static_cast<A::TMouseAction>(9), A::mbLeft, 19, {mouse(0xC001, 19), mouse(0xC000, 19)}},
        {A::maWheel, A::mbNone, 0, {mouse(0x0800, 0)}}, // vertical only
        {A::maWheel, A::mbNone, 2, {mouse(0x1800, 2)}},
    };
    for (auto const& c : cases) {
        journal.clear();
        // y is -1 in every case; the journal does not record y.
        ASSERT_EQ(server->GenerateMouseEvent({c.x, -1, c.action, c.button, false}), QVX_OK);
        // Waits for the last event first; since the journal was cleared, the comparison then
        // covers only this request.
        EXPECT_TRUE(journal.has(c.events.back()));
        EXPECT_EQ(journal.entries(), c.events) << c.action << " " << c.button;
    }
}

TEST_F(TerminalInputServer, AWaitingRequestReturnsOnceApplied)
{
    ASSERT_TRUE(server->Start());
    // The final true asks the call to return only once applied, so entries can be read without
    // has().
    ASSERT_EQ(server->GenerateMouseEvent({3, 4, CQVXMouseEventArgs::maButtonDown, CQVXMouseEventArgs::mbLeft, true}),
              QVX_OK);
    EXPECT_EQ(journal.entries(), (Strings{mouse(0xC001, 3), mouse(0xC002, 3)}));
}

TEST_F(TerminalInputServer, RequestsAreRefusedUnlessTheThreadRuns)
{
    // Not started yet.
    EXPECT_EQ(type(65), QVX_E_TIS_NOT_RUNNING);
    EXPECT_EQ(move(1), QVX_E_TIS_NOT_RUNNING);
    // The refusal is logged with the request's fields.
    EXPECT_EQ(log.count("Unexpected input in terminal input server! Action=0, button=0, x=1, y=0, wait=0"), 1);

    // Stopping, while the thread is still busy.
    ASSERT_TRUE(server->Start());
    holdTheThread();
    // Stop is called while the thread is held at the gate.
    EXPECT_TRUE(server->Stop());
    EXPECT_EQ(type(66), QVX_E_TIS_NOT_RUNNING);
    EXPECT_EQ(move(2), QVX_E_TIS_NOT_RUNNING);
    // Start fails until the stop completes.
    EXPECT_FALSE(server->Start()); // not while stopping
    journal.openGate();
    EXPECT_EQ(server->Wait(), QVX_OK);
    // Only the gate move was applied; the refused requests never reached the queue.
    EXPECT_EQ(journal.entries(), (Strings{mouse(0xC001, kGateX)}));
    // Stopped: it may start again.
    EXPECT_TRUE(server->Start());
    EXPECT_EQ(type(67), QVX_OK);
    EXPECT_TRUE(journal.has(key(67)));
}

TEST_F(TerminalInputServer, CtrlAltDelIsLeftToTheCallerAndOtherSpecialEventsAreRefused)
{
    ASSERT_TRUE(server->Start());
    // Ctrl-Alt-Del returns OK but reaches neither part; any other code is refused with the
    // not-running result although the server runs.
    EXPECT_EQ(server->GenerateSpecialEvent(CQVXSpecialEventArgs(CQVXSpecialEventArgs::CTRL_ALT_DEL)), QVX_OK);
    EXPECT_EQ(server->GenerateSpecialEvent(CQVXSpecialEventArgs(2)), QVX_E_TIS_NOT_RUNNING);
    // Requests are applied in order, so once this key shows, anything the special events had
    // queued would show before it.
    ASSERT_EQ(type(65), QVX_OK); // a marker: everything before it was applied
    EXPECT_TRUE(journal.has(key(65)));
    EXPECT_EQ(journal.entries(), (Strings{key(65)}));
}

TEST_F(TerminalInputServer, LocalInputRefusesRequestsWhileTheOverrideIsOn)
{
    ASSERT_TRUE(server->Start());
    struct Case {
        const char* what;
        bool keyHeld;
        std::int64_t lastLocalInputAgo; // ms; -1: never
        bool overrideOn;
        QVXRESULT result;
    };
    // The local-movement window lies between 1.9 s, refused, and 2.5 s, accepted; a last input of
    // 0 means never; with the override off, both kinds of local input are ignored.
    const Case cases[] = {
        {"nothing local", false, -1, true, QVX_OK},
        {"a local key held", true, -1, true, QVX_E_TIS_LOCAL_INPUT},
        {"local movement 0.1 s ago", false, 100, true, QVX_E_TIS_LOCAL_INPUT},
        {"local movement 1.9 s ago", false, 1900, true, QVX_E_TIS_LOCAL_INPUT},
        {"local movement 2.5 s ago", false, 2500, true, QVX_OK},
        {"a key held, override off", true, -1, false, QVX_OK},
        {"movement just now, override off", false, 0, false, QVX_OK},
    };
    for (auto const& c : cases) {
        server->EnableOverrideFunction(c.overrideOn);
        platform->keyHeld = c.keyHeld;
        // Places the last local input the given number of ms in the past on the runtime's tick.
        platform->lastLocalInput = c.lastLocalInputAgo < 0 ? 0 : QVXTick64() - c.lastLocalInputAgo;
        EXPECT_EQ(type(65), c.result) << c.what;
        EXPECT_EQ(move(1), c.result) << c.what;
    }
    // The counts fix how many of these cases log each message.
    EXPECT_EQ(log.count("The keyboard input is locally overridden."), 3);
    EXPECT_EQ(log.count("Local key is held down!"), 2);
}

TEST_F(TerminalInputServer, TheMouseOverrideIsLoggedOncePerEpisode)
{
    ASSERT_TRUE(server->Start());
    // Each episode has three refused moves followed by three accepted ones; the start and end
    // messages each appear once per episode, two in total.
    for (int episode = 0; episode < 2; ++episode) {
        platform->keyHeld = true;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(move(i), QVX_E_TIS_LOCAL_INPUT);
        platform->keyHeld = false;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(move(i), QVX_OK);
    }
    EXPECT_EQ(log.count("Terminal mouse input is overridden by local input!"), 2);
    EXPECT_EQ(log.count("Terminal mouse input override by local input is finished!"), 2);
}

TEST_F(TerminalInputServer, HeldButtonsAreReleasedWhereThePointerIs)
{
    ASSERT_TRUE(server->Start());
    // Left is held at 1 and right at 2; middle goes down and up at 3, so it is not held.
    ASSERT_EQ(press(1), QVX_OK);
    ASSERT_EQ(server->GenerateMouseEvent({2, 0, CQVXMouseEventArgs::maButtonDown, CQVXMouseEventArgs::mbRight, false}),
              QVX_OK);
    ASSERT_EQ(server->GenerateMouseEvent({3, 0, CQVXMouseEventArgs::maButtonDown, CQVXMouseEventArgs::mbMiddle, false}),
              QVX_OK);
    ASSERT_EQ(server->GenerateMouseEvent({3, 0, CQVXMouseEventArgs::maButtonUp, CQVXMouseEventArgs::mbMiddle, false}),
              QVX_OK);
    // The middle up being applied means all four requests were.
    ASSERT_TRUE(journal.has(mouse(0xC040, 3)));
    journal.clear();
    EXPECT_TRUE(server->ReleaseAllRemotelyPressedButtons());
    // Waits for the right release, the last of the two on the input thread.
    EXPECT_TRUE(journal.has(mouse(0x8010, 7)));
    // The keys are released at once, on this thread; the buttons on the input thread.
    Strings entries = journal.entries();
    // "reset" is added at once on the test thread, so its place among the button entries varies;
    // removing it leaves the two releases, left then right, at x 7, with flags unlike the
    // requests' 0xC004 and 0xC010.
    EXPECT_EQ(std::erase(entries, "reset"), 1u);
    EXPECT_EQ(entries, (Strings{mouse(0x8004, 7), mouse(0x8010, 7)}));
    EXPECT_EQ(log.count("Releasing stuck left mouse button."), 1);
    EXPECT_EQ(log.count("Releasing stuck right mouse button."), 1);
    EXPECT_EQ(log.count("Releasing stuck middle mouse button."), 0);

    journal.clear();
    // Nothing is held now: the keys are reset, and no button entry appears before the marker key.
    EXPECT_TRUE(server->ReleaseAllRemotelyPressedButtons());
    ASSERT_EQ(type(65), QVX_OK);
    EXPECT_TRUE(journal.has(key(65)));
    EXPECT_EQ(journal.entries(), (Strings{"reset", key(65)}));
}

TEST_F(TerminalInputServer, ReleasesQueuedWhenItStopsStillReachTheWindowSystem)
{
    ASSERT_TRUE(server->Start());
    ASSERT_EQ(press(1), QVX_OK);
    ASSERT_TRUE(journal.has(mouse(0xC002, 1)));
    holdTheThread();
    // This move and key queue behind the gate.
    ASSERT_EQ(move(2), QVX_OK);
    ASSERT_EQ(type(66), QVX_OK);
    EXPECT_TRUE(server->ReleaseAllRemotelyPressedButtons());
    EXPECT_TRUE(journal.has("reset")); // the keys at once
    server->Stop();
    journal.openGate();
    EXPECT_EQ(server->Wait(), QVX_OK);
    // After the gate only the left release appears: the queued move and key are dropped, as the
    // log line's count of 2 says, while the release is still applied.
    EXPECT_EQ(afterTheGate(), (Strings{mouse(0x8004, 7)}));
    EXPECT_EQ(log.count("CQVXTerminalInputServer is stopping ..., 2 events were remained in queue which are now "
                        "ignored ..."),
              1);
}

TEST_F(TerminalInputServer, ItsEndReleasesTheButtonsThenJoinsTheThreadThenLetsTheHostGoThenThePlatformPart)
{
    ASSERT_TRUE(server->Start());
    ASSERT_EQ(press(1), QVX_OK);
    ASSERT_TRUE(journal.has(mouse(0xC002, 1)));
    journal.clear();
    // Fifty keys queue up; whether they are applied before the end is not checked.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(type(100 + i), QVX_OK);
    // Destroying the server drives the whole end.
    server.reset();
    Strings const entries = journal.entries();
    auto const release = std::find(entries.begin(), entries.end(), mouse(0x8004, 7));
    auto const hostGone = std::find(entries.begin(), entries.end(), "host gone");
    ASSERT_NE(release, entries.end());
    ASSERT_NE(hostGone, entries.end());
    // The held left button is released before the host goes, and the platform part goes last,
    // right after the host.
    EXPECT_LT(release, hostGone);
    EXPECT_EQ(entries.back(), "platform gone");
    EXPECT_EQ(*(entries.end() - 2), "host gone");
    EXPECT_EQ(log.count("Terminal Input Server stopped successfully."), 1);
    EXPECT_EQ(log.count("Terminal Input Server is destructed successfully."), 1);
}

TEST_F(TerminalInputServer, SwitchesReachTheHostAndThePlatformPart)
{
    // These calls go through before Start, and their entries are already there without waiting.
    server->LegacySwapAltCmdKeys(true);
    server->SetRawScancodeMode(false);
    // EnableLocalInput reaches the platform part, not the host.
    server->EnableLocalInput(false);
    EXPECT_EQ(journal.entries(), (Strings{"swap on", "raw off", "local off"}));
}

TEST(TerminalInputServerWithoutParts, RefusesKeysAndSaysWhy)
{
    input_test::RuntimeLog log;
    // Empty parts: no keyboard host and no platform part.
    auto server = IQVXTerminalInputServer::CreateInstance(IQVXTerminalInputServer::Parts{});
    ASSERT_TRUE(server->Start());
    EXPECT_EQ(server->GenerateKeyboardEvent({3, 65, 0, 0, false}), QVX_E_TIS_NO_KEYBOARD_HANDLER);
    // With no platform part, a move is still accepted.
    EXPECT_EQ(server->GenerateMouseEvent({1, 1, CQVXMouseEventArgs::maMove, CQVXMouseEventArgs::mbNone, false}),
              QVX_OK);
    server->LegacySwapAltCmdKeys(true);
    server->LegacySwapAltCmdKeys(false);
    server->SetRawScancodeMode(true);
    // Each switch call on the missing host logs its own failure once.
    EXPECT_EQ(log.count("Could not generate keyboard event, because no keyboard input handler was found!"), 1);
    EXPECT_EQ(log.count("Failed to swap Alt and Cmd keys! QVXKeyboard host is not initialized."), 1);
    EXPECT_EQ(log.count("Failed to swap Alt and Cmd keys back! QVXKeyboard host is not initialized."), 1);
    EXPECT_EQ(log.count("Failed to enable raw-scancode mode! QVXKeyboard host is not initialized."), 1);
}

} // namespace
