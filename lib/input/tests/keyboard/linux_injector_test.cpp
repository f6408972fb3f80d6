// The injectors and the caps-lock helper, over a keyboard world without an
// X server.

#include "input/keyboard/linux_injector.h"

#include <gtest/gtest.h>

#include "input/keyboard/transcoder.h"
#include "support/fake_keyboard_world.h"
#include "support/runtime_log.h"

namespace {

using keyboard_test::characterDown;
using keyboard_test::characterUp;
using keyboard_test::down;
using keyboard_test::FakeKeyboardWorld;
using keyboard_test::Posted;
using keyboard_test::up;
using Mods = CQVXKbModifiers;

// The fake world supplies the platform and both injectors are built over it; members start in
// declaration order, so world exists first.
class Injectors : public ::testing::Test {
protected:
    FakeKeyboardWorld world;
    std::shared_ptr<CQVXKbPlatform> platform = world.platform();
    CQVXKbLinuxEventInjector events{*platform};
    CQVXKbLinuxLegacyInjector legacy{*platform};
};

TEST_F(Injectors, KeyEventsCarryTheModifiersWithTheKeysOwnChange)
{
    // heldBefore is the modifier set passed with the key, capsLock the world's lock state for the
    // case, and flags the expected flags of the single posted event.
    struct Case {
        std::uint32_t scanCode;
        bool down;
        std::uint32_t heldBefore;
        bool capsLock;
        std::uint32_t flags;
    };
    // Traced from the rows: left Meta's press posts 0x100008, caps lock on adds 0x10000
    // (0x110008), and its release with only itself held posts 0; a plain key (scan 0) carries the
    // held modifiers, so left Shift plus right Ctrl gives 0x20002|0x42000, and a release with left
    // Shift and caps lock gives 0x30002.
    const Case cases[] = {
        {CQVXKbScanCode::LMeta, true, 0, false, 0x100008},
        {CQVXKbScanCode::LMeta, true, 0, true, 0x110008},
        {CQVXKbScanCode::LMeta, false, Mods::kLeftMeta, false, 0},
        {CQVXKbScanCode::RMeta, true, 0, false, 0x100010},
        {CQVXKbScanCode::LAlt, true, 0, false, 0x80020},
        {CQVXKbScanCode::RAlt, true, 0, false, 0x80040},
        {CQVXKbScanCode::LCtrl, true, 0, false, 0x40001},
        {CQVXKbScanCode::RCtrl, true, 0, false, 0x42000},
        {CQVXKbScanCode::LShift, true, 0, false, 0x20002},
        {CQVXKbScanCode::RShift, true, 0, false, 0x20004},
        {0, true, Mods::kLeftShift | Mods::kRightCtrl, false, 0x20002 | 0x42000},
        {0, false, Mods::kLeftShift, true, 0x30002},
    };
    for (auto const& c : cases) {
        // Lock state is set and the posted list cleared per case, so each case sees exactly one
        // event under its own lock state.
        world.setCapsLock(c.capsLock);
        world.clearPosted();
        ASSERT_TRUE(events.Inject(c.scanCode, c.down, Mods(c.heldBefore))) << c.scanCode;
        auto const posted = world.posted();
        ASSERT_EQ(posted.size(), 1u) << c.scanCode;
        EXPECT_EQ(posted[0].flags, c.flags) << c.scanCode << (c.down ? " down" : " up");
        EXPECT_EQ(posted[0].down, c.down);
    }
}

TEST_F(Injectors, CapsLockTogglesTheLockAndPostsNoKey)
{
    // Both injectors run through the base interface: only a press toggles the lock, a release
    // leaves it.
    for (IQVXKbInjector* injector : {static_cast<IQVXKbInjector*>(&events), static_cast<IQVXKbInjector*>(&legacy)}) {
        world.setCapsLock(false);
        EXPECT_TRUE(injector->Inject(CQVXKbScanCode::CapsLock, true, {}));
        EXPECT_TRUE(world.capsLock());
        EXPECT_TRUE(injector->Inject(CQVXKbScanCode::CapsLock, false, {}));
        EXPECT_TRUE(world.capsLock());
        EXPECT_TRUE(injector->Inject(CQVXKbScanCode::CapsLock, true, {}));
        EXPECT_FALSE(world.capsLock());
    }
    // Checked once after both injectors ran: caps lock changed only the world's lock state.
    EXPECT_TRUE(world.posted().empty());
}

TEST_F(Injectors, ACharacterIsPressedAndReleasedAtOnce)
{
    // A character press posts down and up together; the later release adds one more up, making
    // three events.
    EXPECT_TRUE(events.InjectUnicode(0xFC, true, {}));
    EXPECT_EQ(world.posted(), (std::vector<Posted>{characterDown(0xFC), characterUp(0xFC)}));
    EXPECT_TRUE(events.InjectUnicode(0xFC, false, {}));
    EXPECT_EQ(world.posted().size(), 3u);
    EXPECT_EQ(world.posted().back(), characterUp(0xFC));

    // Beyond one UTF-16 unit, and a code point that is none.
    world.clearPosted();
    // 0x1F600 needs two UTF-16 units yet posts as one character; 0xD800 is a lone surrogate and
    // 0x110000 lies beyond Unicode, so both are refused.
    EXPECT_TRUE(events.InjectUnicode(0x1F600, true, {}));
    EXPECT_EQ(world.posted().front(), characterDown(0x1F600));
    EXPECT_FALSE(events.InjectUnicode(0xD800, true, {}));
    EXPECT_FALSE(events.InjectUnicode(0x110000, true, {}));
}

TEST_F(Injectors, InvalidAndUnknownKeysAreRefused)
{
    // Refused keys post nothing, for either injector.
    EXPECT_FALSE(events.Inject(CQVXKbScanCode::scInvalid, true, {}));
    EXPECT_FALSE(events.Inject(52, true, {})); // no key on any X keyboard
    EXPECT_FALSE(legacy.Inject(52, true, {}));
    EXPECT_TRUE(world.posted().empty());
}

TEST_F(Injectors, TheLegacyInjectorPostsKeysWithoutFlagsAndNoCharacters)
{
    // With caps lock on, the event injector would post 0x110008 for left Meta; the legacy injector
    // posts flags 0.
    world.setCapsLock(true);
    EXPECT_TRUE(legacy.Inject(CQVXKbScanCode::LMeta, true, {}));
    // The legacy injector cannot type characters, so the refused character leaves only the LWIN
    // press posted.
    EXPECT_FALSE(legacy.InjectUnicode(0xFC, true, {}));
    auto const posted = world.posted();
    ASSERT_EQ(posted, (std::vector<Posted>{down("LWIN")}));
    EXPECT_EQ(posted[0].flags, 0u);
}

TEST_F(Injectors, TheModifiersHeldOnTheMachine)
{
    // Three modifiers on three different sides and kinds; both injectors must report them with
    // their sides kept.
    osapi::ModifierKeys keys;
    keys.rightShift = true;
    keys.leftControl = true;
    keys.rightMeta = true;
    world.setModifierKeys(keys);
    EXPECT_EQ(events.GetOsModifiers(), Mods(Mods::kRightShift | Mods::kLeftCtrl | Mods::kRightMeta));
    EXPECT_EQ(legacy.GetOsModifiers(), Mods(Mods::kRightShift | Mods::kLeftCtrl | Mods::kRightMeta));
}

TEST_F(Injectors, EveryTransportCodeReachesAKeyOfThePc105Keymap)
{
    // Each transport code below 128 that maps to a scan code must post exactly one event; caps
    // lock is skipped because it toggles the lock and posts nothing.
    CQVXKbTranscoder const transcoder;
    for (std::uint32_t code = 0; code < 128; ++code) {
        CQVXKbScanCode const scanCode = transcoder.ToScanCode(code);
        if (!scanCode.IsValid() || scanCode == CQVXKbScanCode::CapsLock)
            continue;
        world.clearPosted();
        EXPECT_TRUE(events.Inject(scanCode, true, {})) << "transport code " << code;
        EXPECT_EQ(world.posted().size(), 1u) << "transport code " << code;
    }
}

TEST_F(Injectors, IsoKeyboardsHaveTheKeyBesideTheLeftShift)
{
    // On the default pc105 model scan 10 posts TLDE and scan 50 posts LSGT; after selecting us on
    // pc104, scan 50 posts TLDE instead.
    events.Inject(10, true, {});
    events.Inject(50, true, {});
    world.select("us", "pc104");
    events.Inject(50, true, {});
    EXPECT_EQ(world.posted(), (std::vector<Posted>{down("TLDE"), down("LSGT"), down("TLDE")}));
}

TEST(CapsLockHelper, WithoutTheServerItWorksFromItsCache)
{
    input_test::RuntimeLog log;
    FakeKeyboardWorld world;
    // Without keyboard state the helper cannot use the server; the log line is expected exactly
    // once, when the helper is first obtained.
    world.setKeyboardStateAvailable(false);
    auto const platform = world.platform();
    CQVXKbLinuxHelper& helper = platform->Helper();
    EXPECT_EQ(log.count("Can't find the appropriate service."), 1);
    EXPECT_FALSE(helper.IsCapsLockOn());
    // Toggling flips only the helper's cached lock.
    helper.ToggleCapsLock(CQVXKbState());
    EXPECT_TRUE(helper.IsCapsLockOn());
    // A caps-lock release leaves the cached lock as it is, matching the injectors where only the
    // press toggles.
    helper.ExecuteScancodeInput(CQVXKbScanCode::CapsLock, false, CQVXKbState());
    EXPECT_TRUE(helper.IsCapsLockOn());
    helper.ToggleCapsLock(CQVXKbState());
    EXPECT_FALSE(helper.IsCapsLockOn());
    EXPECT_FALSE(world.capsLock()); // the world never heard of it
}

TEST(CapsLockHelper, FollowsTheServersLockAndPostsOtherKeysWithTheStatesFlags)
{
    FakeKeyboardWorld world;
    world.setCapsLock(true);
    auto const platform = world.platform();
    CQVXKbLinuxHelper& helper = platform->Helper();
    EXPECT_TRUE(helper.IsCapsLockOn());
    // The helper reads the server's lock on each call, so a change made on the machine shows at
    // once.
    world.setCapsLock(false); // changed on the machine
    EXPECT_FALSE(helper.IsCapsLockOn());

    CQVXKbState state;
    state.SetKeyState(CQVXKbScanCode::RAlt, true);
    state.SetKeyState(CQVXKbScanCode::LShift, true);
    // The state's held right Alt and left Shift give flags 0x80000|0x20000 only, without the low
    // bits the injector adds for those keys (0x80040, 0x20002).
    helper.ExecuteScancodeInput(0, true, state);
    auto const posted = world.posted();
    ASSERT_EQ(posted, (std::vector<Posted>{down("AC01")}));
    EXPECT_EQ(posted[0].flags, 0x80000u | 0x20000u);
}

} // namespace
