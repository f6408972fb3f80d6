// The layout over a real X server's keymap: reading the shared server's, and
// following setxkbmap on one of the test's own.

#include "input/keyboard/layout.h"

#include <gtest/gtest.h>

#include <mutex>

#include "fixtures/child_process.h"
#include "input/keyboard/host.h"
#include "input/keyboard/platform.h"
#include "xvfb/x_client.h"
#include "xvfb/x_server.h"

namespace {

using Mods = CQVXKbModifiers;
using Result = CQVXKbKeyResult;

// Returns only the scan code of the combination the layout picks for a character as a key press;
// the modifiers are dropped, so 'A' and 'a' both give 0.
std::uint32_t scanCodeOf(CQVXKbLayout const& layout, std::uint32_t character)
{
    return layout.ToKeyCombination(character, true, false).GetEvent().GetScanCode().Value();
}

// Builds a press of the key at this scan code with optional modifier bits, ready for
// EmulateKeyCombination; the default 0 means no modifiers are held.
CQVXKbKeyCombination combination(std::uint32_t scanCode, std::uint32_t modifiers = 0)
{
    return {CQVXKbEvent::FromScanCode(scanCode, true), Mods(modifiers)};
}

// The default platform is expected to be the shared server with a US keymap: 'y' sits on scan code
// 16 there, and moves to 6 under the German keymap in the tests below.
TEST(LayoutOnTheSharedServer, ReadsItsUsKeymap)
{
    auto const platform = CQVXKbPlatform::Default();
    CQVXKbLayout const layout(*platform);
    EXPECT_EQ(scanCodeOf(layout, 'a'), 0u);
    EXPECT_EQ(scanCodeOf(layout, 'y'), 16u);
    // A capital comes from the key of its small letter plus left Shift, so the combination carries
    // both scan code 0 and that modifier.
    CQVXKbKeyCombination const capital = layout.ToKeyCombination('A', true, false);
    EXPECT_EQ(capital.GetEvent().GetScanCode().Value(), 0u);
    EXPECT_EQ(capital.GetModifiers(), Mods(Mods::kLeftShift));
    // U+00E9 has no key in the US keymap, so the combination is invalid rather than some other
    // key.
    EXPECT_FALSE(layout.ToKeyCombination(0xE9, true, false).IsValid());
    // Virtual key 0xC0 gives scan code 10, the ISO choice of the transcoder's tables; a non-ISO
    // table would give 50.
    EXPECT_EQ(layout.ToScanCode(0xC0).Value(), 10u); // Xvfb's model is pc105
}

// Each test gets its own Xvfb, so setxkbmap cannot touch the shared server; xvfb is declared first
// because platform reads its display when it is built.
class LayoutChanges : public ::testing::Test {
protected:
    fixtures::PrivateXvfb xvfb{640, 480};
    std::shared_ptr<CQVXKbPlatform> platform = CQVXKbPlatform::ForDisplay(xvfb.display());
};

TEST_F(LayoutChanges, AGermanLayoutMovesLettersAndBringsDeadKeys)
{
    // The layout is built before the keymap changes, so the test checks that it follows the
    // change, not that it reads the keymap once.
    CQVXKbLayout const layout(*platform);
    ASSERT_EQ(scanCodeOf(layout, 'y'), 16u);
    ASSERT_TRUE(xvfb.run("setxkbmap", {"de"}));
    // The change is not seen at once, so the check is retried through fixtures::eventually until
    // 'y' reaches scan code 6.
    ASSERT_TRUE(fixtures::eventually([&] { return scanCodeOf(layout, 'y') == 6u; }));
    EXPECT_EQ(scanCodeOf(layout, 'z'), 16u);
    EXPECT_EQ(scanCodeOf(layout, 0xE4), 39u); // a umlaut

    // On the German keymap scan code 10 is a dead key, so it yields rtDeadKey and no text.
    Result const circumflex = layout.EmulateKeyCombination(combination(10));
    EXPECT_EQ(circumflex.type, Result::rtDeadKey);
    // Passing the dead key's result composes it with the next key: circumflex, then the key at
    // scan code 14, gives U+00EA.
    Result const e = layout.EmulateKeyCombination(combination(14), &circumflex);
    EXPECT_EQ(e.type, Result::rtText);
    EXPECT_EQ(e.text, L"\u00EA");
    // With left Meta held, the key at scan code 8 gives rtNothing: neither text nor a dead key.
    EXPECT_EQ(layout.EmulateKeyCombination(combination(8, Mods::kLeftMeta)).type, Result::rtNothing);
}

TEST_F(LayoutChanges, TheMapFollowsTheGroupInEffect)
{
    // Two groups are loaded before the layout exists, US as group 0 and German as group 1; the
    // layout must start from group 0.
    ASSERT_TRUE(xvfb.run("setxkbmap", {"-layout", "us,de"}));
    CQVXKbLayout const layout(*platform);
    ASSERT_EQ(scanCodeOf(layout, 'y'), 16u);
    fixtures::XClient client(xvfb.display());
    // Locking group 1 from another client switches to German without loading a keymap, so the
    // layout has to follow the locked group, not only keymap loads.
    client.lockGroup(1);
    ASSERT_TRUE(fixtures::eventually([&] { return scanCodeOf(layout, 'y') == 6u; }));
    EXPECT_EQ(scanCodeOf(layout, 0xE4), 39u); // a umlaut
    // Unlocking back to group 0 returns 'y' to 16, showing the switch is followed both ways.
    client.lockGroup(0);
    EXPECT_TRUE(fixtures::eventually([&] { return scanCodeOf(layout, 'y') == 16u; }));
}

// Collects each reported (id, name) pair under a mutex, so the test thread can read the list while
// reports arrive.
class RecordingListener final : public IQVXKbLayoutChangeListener {
public:
    void OnLocalKeyboardLayoutChange(std::wstring const& id, std::wstring const& name) override
    {
        std::lock_guard lock(mutex);
        changes.emplace_back(id, name);
    }
    // Returns a copy made under the lock, so callers inspect it without holding the mutex.
    std::vector<std::pair<std::wstring, std::wstring>> seen()
    {
        std::lock_guard lock(mutex);
        return changes;
    }

private:
    std::mutex mutex;
    std::vector<std::pair<std::wstring, std::wstring>> changes;
};

TEST_F(LayoutChanges, TheHostReportsTheSelectedLayoutWhenAsked)
{
    // The listener is declared before the host and so outlives it; the host is reset only after
    // detection is disabled.
    RecordingListener listener;
    auto host = IQVXKbHost::Create(platform);
    host->SetLayoutChangeListener(&listener);
    // Detection is enabled before setxkbmap runs, so the German layout arrives as a change and not
    // as the starting state.
    host->EnableLayoutDetection();
    ASSERT_TRUE(xvfb.run("setxkbmap", {"de"}));
    ASSERT_TRUE(fixtures::eventually([&] { return !listener.seen().empty(); }));
    // Only the first report is checked: id "de" with the name "German".
    EXPECT_EQ(listener.seen().front(), (std::pair<std::wstring, std::wstring>{L"de", L"German"}));
    host->DisableLayoutDetection();
    host.reset();
}

TEST_F(LayoutChanges, TheHostWaitsForTheRulesNamesToNameTheNewLayout)
{
    RecordingListener listener;
    auto host = IQVXKbHost::Create(platform);
    host->SetLayoutChangeListener(&listener);
    host->EnableLayoutDetection();
    // This layout serves only to tell when the loaded keymap has taken effect.
    CQVXKbLayout const layout(*platform);

    // setxkbmap's two steps one at a time: the German keymap, whose rules
    // names still say "us", is not reported as "us" ...
    fixtures::XClient client(xvfb.display());
    // Loads the German keymap alone, leaving the rules names as they were, still naming us.
    client.loadKeymap("pc+de+inet(evdev)");
    ASSERT_TRUE(fixtures::eventually([&] { return scanCodeOf(layout, 'y') == 6u; }));
    // ... but once the rules names name it.
    client.setXkbRulesNames("evdev", "pc105", "de");
    ASSERT_TRUE(fixtures::eventually([&] { return !listener.seen().empty(); }));
    // The whole list is compared, so any report of "us" after the keymap load, or a duplicate
    // "de", fails here.
    EXPECT_EQ(listener.seen(), (std::vector<std::pair<std::wstring, std::wstring>>{{L"de", L"German"}}));
    host->DisableLayoutDetection();
    host.reset();
}

} // namespace
