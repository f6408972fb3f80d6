// The layout: characters to keys, what combinations type, and following
// changes of the keymap, over keymaps libxkbcommon compiles from XKB rules.

#include "input/keyboard/layout.h"

#include <gtest/gtest.h>

#include "support/fake_keyboard_world.h"

namespace {

using keyboard_test::FakeKeyboardWorld;
using Mods = CQVXKbModifiers;
using Result = CQVXKbKeyResult;

struct Key {
    std::uint32_t scanCode;
    std::uint32_t modifiers;
    friend bool operator==(Key const&, Key const&) = default;
    friend std::ostream& operator<<(std::ostream& out, Key const& key)
    {
        return out << "scan code " << key.scanCode << " mods " << key.modifiers;
    }
};
constexpr std::uint32_t kNone = CQVXKbScanCode::scInvalid;

// Asks for the press that types `character`. An invalid combination gives kNone with no modifiers;
// a valid one must be a press.
Key keyFor(CQVXKbLayout const& layout, std::uint32_t character, bool ignoreCapsLock = false)
{
    CQVXKbKeyCombination const combination = layout.ToKeyCombination(character, true, ignoreCapsLock);
    if (!combination.IsValid())
        return {kNone, 0};
    EXPECT_TRUE(combination.GetEvent().IsDown());
    return {combination.GetEvent().GetScanCode().Value(), combination.GetModifiers().GetModifiers()};
}

// Builds the press of a scan code under the given modifier bits.
CQVXKbKeyCombination combination(std::uint32_t scanCode, std::uint32_t modifiers = 0)
{
    return {CQVXKbEvent::FromScanCode(scanCode, true), Mods(modifiers)};
}

class Layout : public ::testing::Test {
protected:
    FakeKeyboardWorld world;
    // Shares the world's platform, so world.select and setCapsLock are seen by layouts built over
    // it.
    std::shared_ptr<CQVXKbPlatform> platform = world.platform();
};

// The key without a modifier wins over the same character with Shift, so 'a' needs nothing and 'A'
// needs left Shift. Characters the keymap lacks, and control characters, give kNone.
TEST_F(Layout, CharactersMapToTheirKeysUnshiftedFirst)
{
    CQVXKbLayout const layout(*platform);
    struct Case {
        std::uint32_t character;
        Key key;
    };
    const Case cases[] = {
        {'a', {0, 0}},
        {'A', {0, Mods::kLeftShift}},
        {'1', {18, 0}},
        {'!', {18, Mods::kLeftShift}},
        {' ', {49, 0}},
        {'`', {10, 0}},  // pc105: the key left of 1
        {'<', {50, 0}},  // pc105: the key right of the left Shift, before Shift+comma
        {0xA9, {kNone, 0}}, // (c): no key types it
        {'\r', {kNone, 0}}, // control characters are left out
        {'/', {44, 0}},     // not the keypad's
        {'7', {26, 0}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(keyFor(layout, c.character), c.key) << "character " << c.character;
}

// On this model '<' needs Shift on key 43. Virtual keys 0xC0 and 0xE2 map to 50 and 10 here, the
// other way round from the default model in the next test.
TEST_F(Layout, AnAnsiKeyboardHasNoKeyBesideTheLeftShift)
{
    world.select("us", "pc104", false);
    CQVXKbLayout const layout(*platform);
    EXPECT_EQ(keyFor(layout, '<'), (Key{43, Mods::kLeftShift}));
    EXPECT_EQ(layout.ToScanCode(0xC0).Value(), 50u);
    EXPECT_EQ(layout.ToScanCode(0xE2).Value(), 10u);
}

// The virtual-key table is built when the layout is constructed; a later model change leaves 0xC0
// on 10.
TEST_F(Layout, TheVirtualKeyTableFollowsTheModelReadAtConstruction)
{
    CQVXKbLayout const layout(*platform);
    EXPECT_EQ(layout.ToScanCode(0xC0).Value(), 10u);
    EXPECT_EQ(layout.ToVirtualCode(50), 0xE2u);
    world.select("us", "pc104");
    EXPECT_EQ(layout.ToScanCode(0xC0).Value(), 10u);
}

// With Caps Lock on, keys that Caps Lock would change are refused unless ignoreCapsLock is set,
// and so is Shift on a letter. '!' is still given because its key is unaffected.
TEST_F(Layout, WithCapsLockOnUnshiftedKeysAreRefusedUnlessCapsLockIsIgnored)
{
    CQVXKbLayout const layout(*platform);
    world.setCapsLock(true);
    EXPECT_EQ(keyFor(layout, 'a'), (Key{kNone, 0}));
    EXPECT_EQ(keyFor(layout, 'a', true), (Key{0, 0}));
    EXPECT_EQ(keyFor(layout, '1'), (Key{kNone, 0}));
    // Shift with Caps Lock types the small letter on X: refused too.
    EXPECT_EQ(keyFor(layout, 'A'), (Key{kNone, 0}));
    EXPECT_EQ(keyFor(layout, 'A', true), (Key{0, Mods::kLeftShift}));
    EXPECT_EQ(keyFor(layout, '!'), (Key{18, Mods::kLeftShift}));
    world.setCapsLock(false);
    EXPECT_EQ(keyFor(layout, 'a'), (Key{0, 0}));
}

// The same layout object follows each select without being rebuilt.
TEST_F(Layout, TheMapFollowsAnotherLayout)
{
    CQVXKbLayout const layout(*platform);
    EXPECT_EQ(keyFor(layout, 'y'), (Key{16, 0}));
    EXPECT_EQ(keyFor(layout, 0xE4), (Key{kNone, 0})); // a umlaut
    world.select("de");
    EXPECT_EQ(keyFor(layout, 'y'), (Key{6, 0}));
    EXPECT_EQ(keyFor(layout, 'z'), (Key{16, 0}));
    EXPECT_EQ(keyFor(layout, 0xE4), (Key{39, 0}));
    EXPECT_EQ(keyFor(layout, '#'), (Key{42, 0}));
    world.select("us");
    EXPECT_EQ(keyFor(layout, 'y'), (Key{16, 0}));
}

// Modifiers here are the console's OS flags, not key bits. The result is 0 for control characters,
// dead keys, Return and the invalid scan code.
TEST_F(Layout, TheCharactersKeysType)
{
    world.select("de", "pc105", false);
    CQVXKbLayout const layout(*platform);
    EXPECT_EQ(layout.GetUnicodeCharacter(6, 0), std::uint32_t('y'));
    EXPECT_EQ(layout.GetUnicodeCharacter(6, Mods::kOsShift), std::uint32_t('Y'));
    EXPECT_EQ(layout.GetUnicodeCharacter(6, Mods::kOsCapsLock), std::uint32_t('Y'));
    EXPECT_EQ(layout.GetUnicodeCharacter(6, Mods::kOsControl), 0u); // a control character
    EXPECT_EQ(layout.GetUnicodeCharacter(10, 0), 0u);                // a dead key
    EXPECT_EQ(layout.GetUnicodeCharacter(36, 0), 0u);                // Return
    EXPECT_EQ(layout.GetUnicodeCharacter(12, 0x4000), std::uint32_t('@')); // right Alt is Alt Gr here
    EXPECT_EQ(layout.GetUnicodeCharacter(CQVXKbScanCode::scInvalid, 0), 0u);
}

// Plain and shifted keys and Alt Gr give text. Control or Command on a letter, Return and an
// unmapped key give nothing. A dead key gives a dead-key result.
TEST_F(Layout, EmulationPredictsTextDeadKeysAndHotKeys)
{
    world.select("de", "pc105", false);
    CQVXKbLayout const layout(*platform);
    struct Case {
        const char* what;
        CQVXKbKeyCombination combination;
        Result::ResultType type;
        std::wstring text;
    };
    const Case cases[] = {
        {"c", combination(8), Result::rtText, L"c"},
        {"Shift+c", combination(8, Mods::kLeftShift), Result::rtText, L"C"},
        {"Control+C", combination(8, Mods::kLeftCtrl), Result::rtNothing, L""},
        {"Command+C", combination(8, Mods::kLeftMeta), Result::rtNothing, L""},
        {"right Command+C", combination(8, Mods::kRightMeta), Result::rtNothing, L""},
        {"Alt Gr+q", combination(12, Mods::kRightAlt), Result::rtText, L"@"},
        {"circumflex", combination(10), Result::rtDeadKey, L""},
        {"Return", combination(36), Result::rtNothing, L""},
        {"no key", combination(52), Result::rtNothing, L""},
    };
    for (auto const& c : cases) {
        Result const result = layout.EmulateKeyCombination(c.combination);
        EXPECT_EQ(result.type, c.type) << c.what;
        EXPECT_EQ(result.text, c.text) << c.what;
        // A dead key is recorded exactly when the result type is a dead key.
        EXPECT_EQ(result.lastDeadKey.has_value(), c.type == Result::rtDeadKey) << c.what;
    }
}

// Passing the previous result lets the next key compose with the dead key it recorded.
TEST_F(Layout, ADeadKeyComposesWithTheNextKey)
{
    world.select("de", "pc105", false);
    CQVXKbLayout const layout(*platform);
    Result const circumflex = layout.EmulateKeyCombination(combination(10));
    ASSERT_EQ(circumflex.type, Result::rtDeadKey);
    ASSERT_TRUE(circumflex.lastDeadKey);
    EXPECT_EQ(circumflex.lastDeadKey->GetEvent().GetScanCode().Value(), 10u);

    Result const e = layout.EmulateKeyCombination(combination(14), &circumflex);
    EXPECT_EQ(e.type, Result::rtText);
    EXPECT_EQ(e.text, L"\u00EA");
    Result const shiftedE = layout.EmulateKeyCombination(combination(14, Mods::kLeftShift), &circumflex);
    EXPECT_EQ(shiftedE.text, L"\u00CA");
    // Without the previous result the same key types its own letter.
    EXPECT_EQ(layout.EmulateKeyCombination(combination(14)).text, L"e");
    // A dead key pending and Command: nothing typed, the dead key still pending.
    EXPECT_EQ(layout.EmulateKeyCombination(combination(8, Mods::kLeftMeta), &circumflex).type, Result::rtDeadKey);
}

// The emulation reads the world's Caps Lock, so Shift inverts it: plain c gives "C", and Shift+c
// gives "c".
TEST_F(Layout, CapsLockCountsInTheEmulation)
{
    CQVXKbLayout const layout(*platform);
    world.setCapsLock(true);
    EXPECT_EQ(layout.EmulateKeyCombination(combination(8)).text, L"C");
    EXPECT_EQ(layout.EmulateKeyCombination(combination(8, Mods::kLeftShift)).text, L"c");
}

// Without a layout source, no character has a key and no key types anything, yet the virtual-key
// table still answers, with 50 as on the pc104 model.
TEST_F(Layout, WithoutALayoutEveryCharacterGoesAsACharacter)
{
    world.setLayoutSourceAvailable(false);
    CQVXKbLayout const layout(*platform);
    EXPECT_EQ(keyFor(layout, 'a'), (Key{kNone, 0}));
    EXPECT_EQ(layout.EmulateKeyCombination(combination(8)).type, Result::rtNothing);
    EXPECT_EQ(layout.ToScanCode(0xC0).Value(), 50u);
}

// Constructing the layout adds one source to the world. After TearDown the layout no longer finds
// keys, and the source is gone once the layout is destroyed.
TEST_F(Layout, TearDownStopsFollowingChanges)
{
    {
        CQVXKbLayout layout(*platform);
        EXPECT_EQ(world.layoutSources(), 1);
        layout.TearDown();
        world.select("de");
        EXPECT_EQ(keyFor(layout, 'a'), (Key{kNone, 0}));
    }
    EXPECT_EQ(world.layoutSources(), 0);
}

} // namespace
