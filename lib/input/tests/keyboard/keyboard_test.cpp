// The virtual keyboard: key state, filters, modifier changes and release.

#include "input/keyboard/keyboard.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/runtime_log.h"

namespace {

using Mods = CQVXKbModifiers;

// One injector call: the key or character, its direction and the modifiers passed with it.
// Equality compares the whole record, and operator<< makes gtest failure messages readable.
struct Injected {
    std::uint32_t scanCode;
    bool down;
    std::uint32_t modifiers; // as the injector was given them

    friend bool operator==(Injected const&, Injected const&) = default;
    friend std::ostream& operator<<(std::ostream& out, Injected const& key)
    {
        return out << key.scanCode << (key.down ? " down" : " up") << " mods " << key.modifiers;
    }
};

// Records scan-code and Unicode calls. Inject answers with `answer`, so a test can make it report
// failure. Virtual keys are always refused and OS modifiers are always empty.
class RecordingInjector final : public IQVXKbInjector {
public:
    bool Inject(CQVXKbScanCode scanCode, bool down, CQVXKbModifiers modifiers) override
    {
        keys.push_back({scanCode.Value(), down, modifiers.GetModifiers()});
        return answer;
    }
    bool InjectVirtualKey(CQVXKbLayout const&, std::uint32_t, bool, CQVXKbModifiers) override { return false; }
    bool InjectUnicode(std::uint32_t character, bool down, CQVXKbModifiers modifiers) override
    {
        characters.push_back({character, down, modifiers.GetModifiers()});
        return true;
    }
    CQVXKbModifiers GetOsModifiers() override { return {}; }

    std::vector<Injected> keys;
    std::vector<Injected> characters;
    bool answer = true;
};

// Keys by their names in this test.
constexpr std::uint32_t A = 0, LShift = CQVXKbScanCode::LShift, RShift = CQVXKbScanCode::RShift,
                        LCtrl = CQVXKbScanCode::LCtrl, RCtrl = CQVXKbScanCode::RCtrl, LAlt = CQVXKbScanCode::LAlt,
                        RAlt = CQVXKbScanCode::RAlt, LMeta = CQVXKbScanCode::LMeta, RMeta = CQVXKbScanCode::RMeta,
                        Caps = CQVXKbScanCode::CapsLock;

class VirtualKeyboard : public ::testing::Test {
protected:
    CQVXKbState state;
    RecordingInjector injector;
    CQVXKbLinuxKeyboardKeyFilter filter;
    // The keyboard writes into the fixture's state, which the tests read back directly; the state,
    // injector and filter are declared before the keyboard that uses them.
    CQVXKbKeyboard keyboard{state, &injector, &filter};
};

// A second press of left Shift is dropped, but a second press of A reaches the injector. A
// repeated Caps press is dropped, while its release and a later press pass. Each key carries the
// modifiers held before it, so Shift's own press shows 0.
TEST_F(VirtualKeyboard, ModifierAndLockKeysDoNotRepeatOtherKeysDo)
{
    keyboard.SetKey(LShift, true);
    keyboard.SetKey(LShift, true);
    keyboard.SetKey(A, true);
    keyboard.SetKey(A, true);
    keyboard.SetKey(Caps, true);
    keyboard.SetKey(Caps, true);
    keyboard.SetKey(Caps, false);
    keyboard.SetKey(Caps, true);
    EXPECT_EQ(injector.keys, (std::vector<Injected>{{LShift, true, 0},
                                                    {A, true, Mods::kLeftShift},
                                                    {A, true, Mods::kLeftShift},
                                                    {Caps, true, Mods::kLeftShift},
                                                    {Caps, false, Mods::kLeftShift},
                                                    {Caps, true, Mods::kLeftShift}}));
}

// Both filters stop the invalid code, 256 even on release, and repeated presses of lock keys. Only
// the Linux filter stops a repeated press of a modifier, and not a press of its other side (right
// Alt while left Alt is held). A release or a repeated letter passes both.
TEST_F(VirtualKeyboard, FiltersStopInvalidKeysAndRepeatedPresses)
{
    CQVXKbKeyboardKeyFilter const plain;
    struct Case {
        std::uint32_t held; // CQVXKbScanCode::scInvalid: nothing held
        std::uint32_t key;
        bool down;
        bool plainStops;
        bool linuxStops;
    };
    const Case cases[] = {
        {CQVXKbScanCode::scInvalid, CQVXKbScanCode::scInvalid, true, true, true},
        {CQVXKbScanCode::scInvalid, 256, false, true, true},
        {CQVXKbScanCode::NumLock, CQVXKbScanCode::NumLock, true, true, true},
        {CQVXKbScanCode::ScrollLock, CQVXKbScanCode::ScrollLock, true, true, true},
        {Caps, Caps, true, true, true},
        {Caps, Caps, false, false, false},
        {RMeta, RMeta, true, false, true},
        {LAlt, LAlt, true, false, true},
        {LAlt, RAlt, true, false, false},
        {LAlt, LAlt, false, false, false},
        {A, A, true, false, false},
        {CQVXKbScanCode::scInvalid, LCtrl, false, false, false}, // a release of a key not down passes
    };
    for (auto const& c : cases) {
        // A fresh state per case, with at most the one key of `held` down.
        CQVXKbState held;
        if (c.held != CQVXKbScanCode::scInvalid)
            held.SetKeyState(c.held, true);
        EXPECT_EQ(plain.PreventInjection(held, c.key, c.down), c.plainStops) << c.held << " then " << c.key;
        EXPECT_EQ(filter.PreventInjection(held, c.key, c.down), c.linuxStops) << c.held << " then " << c.key;
    }
}

// The press carries 0 and the release carries left Control: modifiers are taken before the key's
// own change.
TEST_F(VirtualKeyboard, TheInjectorGetsTheModifiersBeforeTheKeysOwnChange)
{
    keyboard.SetKey(LCtrl, true);
    keyboard.SetKey(LCtrl, false);
    EXPECT_EQ(injector.keys, (std::vector<Injected>{{LCtrl, true, 0}, {LCtrl, false, Mods::kLeftCtrl}}));
}

// Even when Inject returns false, the key is recorded as down and counted in the modifiers.
TEST_F(VirtualKeyboard, TheStateRecordsAKeyWhateverTheInjectorAnswered)
{
    injector.answer = false;
    keyboard.SetKey(RShift, true);
    EXPECT_TRUE(state.IsKeyDown(RShift));
    EXPECT_EQ(keyboard.GetModifiers(), Mods(Mods::kRightShift));
}

// Left Control is released first, so left Shift's press then carries modifiers 0.
TEST_F(VirtualKeyboard, ModifierChangesReleaseBeforeTheyPress)
{
    keyboard.SetKey(LCtrl, true);
    injector.keys.clear();
    keyboard.SetModifiers(Mods(Mods::kLeftShift));
    EXPECT_EQ(injector.keys,
              (std::vector<Injected>{{LCtrl, false, Mods::kLeftCtrl}, {LShift, true, 0}}));
    EXPECT_EQ(keyboard.GetModifiers(), Mods(Mods::kLeftShift));
}

// 0xFF sets all eight bits, which are pressed in the order checked below. Keeping right Alt and
// right Meta releases the other six in the same order and presses nothing.
TEST_F(VirtualKeyboard, ModifiersChangeInAFixedOrder)
{
    keyboard.SetModifiers(Mods(0xFF));
    std::vector<std::uint32_t> pressed;
    for (auto const& key : injector.keys)
        pressed.push_back(key.scanCode);
    EXPECT_EQ(pressed, (std::vector<std::uint32_t>{LAlt, RAlt, LCtrl, RCtrl, LShift, RShift, LMeta, RMeta}));

    // Only dropping modifiers releases them without a detour.
    injector.keys.clear();
    keyboard.SetModifiers(Mods(Mods::kRightAlt | Mods::kRightMeta));
    pressed.clear();
    for (auto const& key : injector.keys) {
        EXPECT_FALSE(key.down);
        pressed.push_back(key.scanCode);
    }
    EXPECT_EQ(pressed, (std::vector<std::uint32_t>{LAlt, LCtrl, RCtrl, LShift, RShift, LMeta}));

    // Nothing to do: nothing injected.
    injector.keys.clear();
    keyboard.SetModifiers(Mods(Mods::kRightAlt | Mods::kRightMeta));
    EXPECT_TRUE(injector.keys.empty());
}

// Only keys still down are released: right Alt, already up, is left alone. Both releases carry
// left Shift, which is still held when each release is made. A second reset with nothing held
// injects nothing.
TEST_F(VirtualKeyboard, ResetReleasesEveryHeldKey)
{
    keyboard.SetKey(A, true);
    keyboard.SetKey(LShift, true);
    keyboard.SetKey(RAlt, true);
    keyboard.SetKey(RAlt, false);
    injector.keys.clear();
    keyboard.ResetKbState();
    EXPECT_EQ(injector.keys, (std::vector<Injected>{{A, false, Mods::kLeftShift}, {LShift, false, Mods::kLeftShift}}));
    EXPECT_FALSE(keyboard.IsModifierDown());
    EXPECT_FALSE(state.IsKeyDown(A));
    injector.keys.clear();
    keyboard.ResetKbState();
    EXPECT_TRUE(injector.keys.empty());
}

// The character carries the held right Control, and neither the state nor the modifiers change.
TEST_F(VirtualKeyboard, CharactersCarryTheHeldModifiersAndLeaveTheStateAlone)
{
    keyboard.SetKey(RCtrl, true);
    keyboard.InjectUnicode(0xFC, true);
    EXPECT_EQ(injector.characters, (std::vector<Injected>{{0xFC, true, Mods::kRightCtrl}}));
    EXPECT_EQ(keyboard.GetModifiers(), Mods(Mods::kRightCtrl));
}

// Each call that reaches a missing injector logs one warning. The invalid key is stopped by the
// filter first, so there are two warnings, not three. Unlike a false answer from an injector, the
// key is not recorded as down.
TEST(VirtualKeyboardWithoutInjector, LogsEachKeyAndChangesNothing)
{
    input_test::RuntimeLog log;
    CQVXKbState state;
    CQVXKbLinuxKeyboardKeyFilter filter;
    CQVXKbKeyboard keyboard(state, nullptr, &filter);
    keyboard.SetKey(A, true);
    keyboard.InjectUnicode('a', true);
    keyboard.SetKey(CQVXKbScanCode::scInvalid, true); // stopped by the filter first
    EXPECT_EQ(log.count("No injector set."), 2);
    EXPECT_EQ(log.lines().front(), "Warning   -  - QVXKeyboard - Keyboard - No injector set.");
    EXPECT_FALSE(state.IsKeyDown(A));
}

// Left and right of a pair map to the same console flag. 0xFF gives 0x1B00, the OR of 0x0100,
// 0x0200, 0x0800 and 0x1000. SetKeyState with a key that is not a modifier leaves the bits
// unchanged.
TEST(KeyboardModifiers, BitsAndTheConsolesFlags)
{
    struct Case {
        std::uint32_t bits;
        std::uint32_t osFlags;
    };
    const Case cases[] = {
        {0, 0},
        {Mods::kLeftMeta, 0x0100},
        {Mods::kRightMeta, 0x0100},
        {Mods::kRightShift, 0x0200},
        {Mods::kLeftAlt | Mods::kRightAlt, 0x0800},
        {Mods::kRightCtrl, 0x1000},
        {0xFF, 0x1B00},
    };
    for (auto const& c : cases)
        EXPECT_EQ(Mods(c.bits).GetOsModifiers(), c.osFlags) << c.bits;

    Mods modifiers;
    modifiers.SetKeyState(RCtrl, true);
    modifiers.SetKeyState(A, true); // not a modifier
    EXPECT_TRUE(modifiers.IsCtrlDown());
    EXPECT_TRUE(modifiers.IsRightCtrlDown());
    EXPECT_FALSE(modifiers.IsLeftCtrlDown());
    EXPECT_EQ(modifiers.GetModifiers(), Mods::kRightCtrl);
}

} // namespace
