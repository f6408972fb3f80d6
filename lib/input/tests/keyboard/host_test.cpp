// The keyboard host: packets decoded and handled, over a keyboard world
// without an X server.

#include "input/keyboard/host.h"

#include <gtest/gtest.h>

#include "input/keyboard/layout.h"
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
using Posts = std::vector<Posted>;

// Key field for packets that carry no key; with it the host neither releases held modifiers nor
// presses a key taken from the packet, as the tests below show.
constexpr std::uint32_t kNoKey = 0xFFFFFFFF;

// Action words: press or release, by method, from a console of system `os`
// (the value in bits 16-17).
std::uint32_t legacy(bool isDown, std::uint32_t os = 0) { return (isDown ? 1u : 0u) | os << 16; }
// Bit 0 is down, bit 1 selects the transport code method and bit 2 the Unicode method. For
// example, unicode(true, 2) is 0x20005, which TheActionWord reads as down, Unicode, system 3.
std::uint32_t transport(bool isDown, std::uint32_t os = 0) { return (isDown ? 1u : 0u) | 2u | os << 16; }
std::uint32_t unicode(bool isDown, std::uint32_t os = 0) { return (isDown ? 1u : 0u) | 4u | os << 16; }

// Each test gets a fresh log, fake world and host. The log and world are declared before the host,
// so the host's creation lines are already captured, and the host is destroyed before the world it
// posts into.
class KeyboardHost : public ::testing::Test {
protected:
    // Presses and releases.
    void press(std::uint32_t action, std::uint32_t key, std::uint32_t character = 0, std::uint32_t modifier = 0)
    {
        // Bit 0 is forced on, so a press goes down whichever action word is passed.
        host->HandlePacket({action | 1u, key, character, modifier});
    }
    void release(std::uint32_t action, std::uint32_t key, std::uint32_t character = 0, std::uint32_t modifier = 0)
    {
        // Clearing bit 0 turns the same action word into its release, with the other bits kept.
        host->HandlePacket({action & ~1u, key, character, modifier});
    }
    // Types a character with the Unicode method, as a console does.
    void type(std::uint32_t character, std::uint32_t modifier = 1, std::uint32_t key = kNoKey)
    {
        // The press and release carry the same key, character and modifier field. The default
        // field of 1 is what most character tests use; the hot-key tests pass 0 instead, which
        // changes what the host posts.
        press(unicode(true), key, character, modifier);
        release(unicode(false), key, character, modifier);
    }

    input_test::RuntimeLog log;
    FakeKeyboardWorld world;
    // Created over the fake world's platform, so every key the host posts lands in world.posted().
    std::unique_ptr<IQVXKbHost> host = IQVXKbHost::Create(world.platform());
};

// Decodes action words with the adaptor's static functions alone, without a host. Bit 2 wins over
// bit 1 (0x7 is Unicode). Without bits 16-17 the system is -1. In 0xFFFC0008 bits 16-17 are clear
// and bits 0-2 are zero, so it reads as a legacy release.
TEST(KeyboardPacket, TheActionWord)
{
    struct Case {
        std::uint32_t action;
        bool down;
        IQVXKbClient::KbMethod method;
        QVXOS system;
    };
    const Case cases[] = {
        {0x0, false, IQVXKbClient::kbmLegacy, -1},
        {0x1, true, IQVXKbClient::kbmLegacy, -1},
        {0x3, true, IQVXKbClient::kbmTransCode, -1},
        {0x5, true, IQVXKbClient::kbmUnicode, -1},
        {0x7, true, IQVXKbClient::kbmUnicode, -1},
        {0x4, false, IQVXKbClient::kbmUnicode, -1},
        {0x10005, true, IQVXKbClient::kbmUnicode, 0},
        {0x20005, true, IQVXKbClient::kbmUnicode, 3},
        {0x30005, true, IQVXKbClient::kbmUnicode, 4},
        {0xFFFC0008, false, IQVXKbClient::kbmLegacy, -1}, // other bits are ignored
    };
    for (auto const& c : cases) {
        EXPECT_EQ(CQVXKbQVXPacketAdaptor::IsDown(c.action), c.down) << std::hex << c.action;
        EXPECT_EQ(CQVXKbQVXPacketAdaptor::GetMethod(c.action), c.method) << std::hex << c.action;
        EXPECT_EQ(CQVXKbQVXPacketAdaptor::GetQVXOSFromKeyAction(c.action), c.system) << std::hex << c.action;
    }
}

// Only the first two lines are checked, the runtime's line before the host's; ASSERT_GE stops the
// test before indexing a shorter log.
TEST_F(KeyboardHost, ConstructionLogsTheVersions)
{
    auto const lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Info      -  - QVXKeyboard - CQVXKbHost - Created new rczrruntime instance for the keyboard "
                        "lib host. RCZRRuntime library version: 2.5.1.288");
    EXPECT_EQ(lines[1], "Info      -  - QVXKeyboard - CQVXKbHost - Created new keyboard host instance. QVXKeyboard "
                        "library version: 2.2.0.447.");
}

// A Unicode-method packet with character 0 presses the key of its transport code, as the transport
// method does. Code 111 posts nothing, and unlike the keypad codes below it logs no invalid-code
// warning.
TEST_F(KeyboardHost, TransportCodesPressTheirKeys)
{
    press(unicode(true), 65); // A, no character
    release(unicode(false), 65);
    press(transport(true), 98); // left Control
    release(transport(false), 98);
    press(transport(true), 111); // no scan code: stopped by the filter
    EXPECT_EQ(world.posted(), (Posts{down("AC01"), up("AC01"), down("LCTL"), up("LCTL")}));
    EXPECT_EQ(log.count("Invalid transfercode 111"), 0);
}

// Unicode-method packets turn keypad transport codes into navigation keys. Codes 78, 112 unless
// system 2, and 14 with system 3 become the invalid code and post nothing. The transport method
// keeps the keypad key.
TEST_F(KeyboardHost, TheKeypadActsAsTheNavigationKeys)
{
    struct Case {
        std::uint32_t transportCode;
        std::uint32_t action;
        const char* key; // null: nothing, and the invalid-code warning
    };
    const Case cases[] = {
        {60, unicode(true), "HOME"}, {61, unicode(true), "UP"},   {62, unicode(true), "PGUP"},
        {77, unicode(true), "LEFT"}, {79, unicode(true), "RGHT"}, {94, unicode(true), "END"},
        {95, unicode(true), "DOWN"}, {96, unicode(true), "PGDN"}, {109, unicode(true), "INS"},
        {110, unicode(true), "DELE"}, {78, unicode(true), nullptr},
        {112, unicode(true, 2), "NMLK"}, {112, unicode(true, 1), nullptr}, {112, unicode(true), nullptr},
        {14, unicode(true, 2), "FK14"}, {14, unicode(true, 3), nullptr},
        {60, transport(true), "KP7"}, // the transport code method has no keypad switch
    };
    for (auto const& c : cases) {
        world.clearPosted();
        // A fresh log per case, so the warning count below covers this case's two packets only.
        log = input_test::RuntimeLog();
        host->HandlePacket({c.action, c.transportCode, 0, 0});
        host->HandlePacket({c.action & ~1u, c.transportCode, 0, 0});
        if (c.key) {
            EXPECT_EQ(world.posted(), (Posts{down(c.key), up(c.key)})) << c.transportCode;
        } else {
            EXPECT_TRUE(world.posted().empty()) << c.transportCode;
            // 4294967295 is 0xFFFFFFFF. There is one warning for the press packet and one for the
            // release.
            EXPECT_EQ(log.count("Invalid transfercode 4294967295"), 2) << c.transportCode;
            EXPECT_EQ(log.lines().back(),
                      "Warning   -  - QVXKeyboard - HostScancodeHandler - Invalid transfercode 4294967295");
        }
    }
}

// 'h' needs no modifier. For 'I' the host adds left Shift around the letter's press only: Shift
// goes up right after AD08 goes down, before the release packet brings AD08 up.
TEST_F(KeyboardHost, CharactersAreTypedWithTheShiftTheyNeed)
{
    type('h');
    type('I');
    EXPECT_EQ(world.posted(), (Posts{down("AC06"), up("AC06"), down("LFSH"), down("AD08"), up("LFSH"), up("AD08")}));
}

// The held right Shift (transport code 92) already gives the Shift that 'I' needs. So no left
// Shift is added, and right Shift stays held afterwards.
TEST_F(KeyboardHost, AHeldRightShiftServesACapital)
{
    press(transport(true), 92);
    world.clearPosted();
    type('I');
    EXPECT_EQ(world.posted(), (Posts{down("AD08"), up("AD08")}));
    EXPECT_EQ(host->GetModifiers(), Mods(Mods::kRightShift));
}

// With a key in the packet (65), the held left Control is released before the letter's press and
// pressed again right after it, so 'a' is typed plain and Control ends up held as before.
TEST_F(KeyboardHost, ACharacterReleasesModifiersItDoesNotWantAndRestoresThem)
{
    press(transport(true), 98); // left Control
    world.clearPosted();
    type('a', 1, 65);
    EXPECT_EQ(world.posted(), (Posts{up("LCTL"), down("AC01"), down("LCTL"), up("AC01")}));

    // Without a key (-1) the held modifiers are kept.
    world.clearPosted();
    press(unicode(true), kNoKey, 'b', 1);
    EXPECT_EQ(world.posted(), (Posts{down("AB05")}));
}

// 0xE9 has no key in the layout, so it goes as a character. The press packet posts a down and an
// up, and the release packet posts one more up.
TEST_F(KeyboardHost, ACharacterNoKeyTypesGoesAsACharacter)
{
    type(0xE9);
    EXPECT_EQ(world.posted(), (Posts{characterDown(0xE9), characterUp(0xE9), characterUp(0xE9)}));
}

// With Caps Lock on, the layout refuses plain keys for letters of either case, so both go as
// characters. '!' still has a key with Shift.
TEST_F(KeyboardHost, WithCapsLockOnLettersGoAsCharacters)
{
    world.setCapsLock(true);
    type('a');
    type('A');
    type('!');
    EXPECT_EQ(world.posted(), (Posts{characterDown('a'), characterUp('a'), characterUp('a'), characterDown('A'),
                                     characterUp('A'), characterUp('A'), down("LFSH"), down("AE01"), up("LFSH"),
                                     up("AE01")}));
}

// With modifier field 0 and Control held, 'c' presses its own key under the held Control, so the
// world sees Control+C. The host's modifier state stays left Control.
TEST_F(KeyboardHost, AModifierHeldMakesACharacterAHotKey)
{
    press(transport(true), 98); // left Control
    world.clearPosted();
    type('c', 0);
    EXPECT_EQ(world.posted(), (Posts{down("AB03"), up("AB03")}));
    EXPECT_EQ(host->GetModifiers(), Mods(Mods::kLeftCtrl));

    // Control+1 types "1": nothing is pressed, the text is not typed twice.
    world.clearPosted();
    type('1', 0);
    EXPECT_TRUE(world.posted().empty());
}

// Left Command held works as Control does for 'c'. A character that needs Shift is pressed only by
// the packet's key (23 gives AE01), under the held modifiers with no Shift added; without a key
// nothing is posted.
TEST_F(KeyboardHost, CommandHotKeysAndShiftedCharactersUseThePacketsKey)
{
    press(transport(true), 99); // left Command
    world.clearPosted();
    type('c', 0);
    EXPECT_EQ(world.posted(), (Posts{down("AB03"), up("AB03")}));

    // '!' needs Shift: its key comes from the packet, with the held modifiers.
    world.clearPosted();
    type('!', 0, 23);
    EXPECT_EQ(world.posted(), (Posts{down("AE01"), up("AE01")}));
    world.clearPosted();
    type('!', 0);
    EXPECT_TRUE(world.posted().empty());
}

// With swapping on, transport codes 99/100/102/103 and legacy virtual keys map to the opposite
// key. Legacy 91 and 92 both give the left Alt, while 165 gives the right Command. Turning
// swapping off gives 99 its own key again.
TEST_F(KeyboardHost, AltAndCommandSwapWhenAsked)
{
    host->LegacySwapAltCmdKeys(true);
    struct Case {
        std::uint32_t action;
        std::uint32_t key;
        const char* expected;
    };
    const Case cases[] = {
        {transport(true), 99, "LALT"},  {transport(true), 100, "LWIN"}, {transport(true), 102, "RWIN"},
        {transport(true), 103, "RALT"}, {unicode(true), 99, "LALT"},    {legacy(true), 18, "LWIN"},
        {legacy(true), 164, "LWIN"},    {legacy(true), 91, "LALT"},     {legacy(true), 92, "LALT"},
        {legacy(true), 165, "RWIN"},
    };
    for (auto const& c : cases) {
        world.clearPosted();
        host->HandlePacket({c.action, c.key, 0, 0});
        host->HandlePacket({c.action & ~1u, c.key, 0, 0});
        EXPECT_EQ(world.posted(), (Posts{down(c.expected), up(c.expected)})) << c.key;
    }
    host->LegacySwapAltCmdKeys(false);
    world.clearPosted();
    press(transport(true), 99);
    EXPECT_EQ(world.posted(), (Posts{down("LWIN")}));
}

// Legacy packets: only the low 16 bits of the key field are the virtual key. Character 0 or 0xFFFF
// means none. A character the layout has goes by the virtual key's own key, and so do Enter,
// Control+C's 3, keypad 7 and 0x7F. A character without a key goes as a character.
TEST_F(KeyboardHost, LegacyPacketsPressVirtualKeysOrTypeTheirCharacter)
{
    struct Case {
        std::uint32_t vk;
        std::uint32_t character;
        Posts expected;
    };
    const Case cases[] = {
        {16, 0, {down("LFSH"), up("LFSH")}},             // Shift without side: the left one
        {0xA1, 0, {down("LFSH"), up("LFSH")}},           // the right one too, by the table
        {0x41, 0xFFFF, {down("AC01"), up("AC01")}},      // no character
        {0x41, 'a', {down("AC01"), up("AC01")}},         // the character's key
        {0x41, 0xE9, {characterDown(0xE9), characterUp(0xE9), characterUp(0xE9)}},
        {0x0D, '\r', {down("RTRN"), up("RTRN")}},        // Enter goes by its key
        {0x43, 3, {down("AB03"), up("AB03")}},           // Control+C's character 3 too
        {0x67, '7', {down("KP7"), up("KP7")}},           // the keypad too
        {0x2E, 0x7F, {down("DELE"), up("DELE")}},        // Delete too
        {0x1B0041, 0, {down("AC01"), up("AC01")}},       // only the low 16 bits
    };
    for (auto const& c : cases) {
        world.clearPosted();
        press(legacy(true), c.vk, c.character);
        release(legacy(false), c.vk, c.character);
        EXPECT_EQ(world.posted(), c.expected) << std::hex << "vk 0x" << c.vk;
    }

    // With Caps Lock on a legacy character still takes its plain key.
    world.setCapsLock(true);
    world.clearPosted();
    press(legacy(true), 0x41, 'a');
    EXPECT_EQ(world.posted(), (Posts{down("AC01")}));
}

// In raw mode the key field's high word (14) is pressed as the key and the low word is ignored.
// Back in normal mode the low word 0x41 is read as a legacy virtual key.
TEST_F(KeyboardHost, RawScancodeModePressesTheHighWord)
{
    host->SetRawScancodeMode(true);
    press(legacy(true), 14u << 16 | 0x41);
    release(legacy(false), 14u << 16 | 0x41);
    host->SetRawScancodeMode(false);
    press(legacy(true), 14u << 16 | 0x41);
    EXPECT_EQ(world.posted(), (Posts{down("AD03"), up("AD03"), down("AC01")}));
}

// Records every event it is shown with the modifiers passed beside it, and stops only scan code 0.
class SwallowingFilter final : public IQVXKbEventFilter {
public:
    bool FilterKbEvent(CQVXKbEvent const& event, CQVXKbModifiers modifiers) override
    {
        seen.push_back({event.GetScanCode().Value(), event.GetVirtualKey(), modifiers.GetModifiers()});
        // Returning true stops the key from being posted; every other key passes.
        return event.GetScanCode() == CQVXKbScanCode(0);
    }
    struct Seen {
        std::uint32_t scanCode, vk, modifiers;
        friend bool operator==(Seen const&, Seen const&) = default;
    };
    std::vector<Seen> seen;
};

// The filter sees keys of all three methods before they are posted, with the modifiers held before
// the key's own change. Control's own event shows 0, and A's shows left Control. All five keys are
// seen, but only two are posted.
TEST_F(KeyboardHost, TheEventFilterSeesEveryKeyFirst)
{
    SwallowingFilter filter;
    host->SetKbEventFilter(&filter);
    press(transport(true), 98);     // left Control: passes
    press(transport(true), 65);     // A: swallowed
    press(unicode(true), 65, 'a');  // swallowed by its key
    press(legacy(true), 0x41, 'a'); // swallowed by its virtual key
    press(legacy(true), 0x42);      // B passes
    EXPECT_EQ(world.posted(), (Posts{down("LCTL"), down("AB05")}));
    ASSERT_EQ(filter.seen.size(), 5u);
    EXPECT_EQ(filter.seen[0], (SwallowingFilter::Seen{59, 0x11, 0}));
    EXPECT_EQ(filter.seen[1], (SwallowingFilter::Seen{0, 0x41, Mods::kLeftCtrl}));
    host->SetKbEventFilter(nullptr);
    press(transport(true), 65);
    // With the filter removed, scan code 0 is posted again.
    EXPECT_EQ(world.posted().back(), down("AC01"));
}

// With legacy injection on, the key posts with flags 0 but the character 0xE9 posts nothing.
// Turned off, the same character goes as a character again: a down and two ups.
TEST_F(KeyboardHost, TheLegacyInjectorPostsKeysButNoCharacters)
{
    host->SetLegacyKeyInjection(true);
    press(transport(true), 99);
    type(0xE9);
    host->SetLegacyKeyInjection(false);
    type(0xE9);
    auto const posted = world.posted();
    EXPECT_EQ(posted, (Posts{down("LWIN"), characterDown(0xE9), characterUp(0xE9), characterUp(0xE9)}));
    EXPECT_EQ(posted[0].flags, 0u);
}

// InjectKbEvent presses scan code 0 directly. SetModifiers presses right Alt before left Shift,
// and clearing releases them in that same order. GetOsModifiers reads the world's modifier keys,
// not the host's state.
TEST_F(KeyboardHost, DirectKeysAndModifiers)
{
    host->InjectKbEvent(CQVXKbEvent::FromScanCode(0, true));
    host->SetModifiers(Mods(Mods::kRightAlt | Mods::kLeftShift));
    EXPECT_EQ(host->GetModifiers(), Mods(Mods::kRightAlt | Mods::kLeftShift));
    host->SetModifiers(Mods());
    EXPECT_EQ(world.posted(),
              (Posts{down("AC01"), down("RALT"), down("LFSH"), up("RALT"), up("LFSH")}));

    osapi::ModifierKeys keys;
    keys.rightAlt = true;
    world.setModifierKeys(keys);
    EXPECT_EQ(host->GetOsModifiers(), Mods(Mods::kRightAlt));
}

// In both cases shown the letter is released before the modifier, though the modifier was pressed
// first. Reset also clears the host's modifier state.
TEST_F(KeyboardHost, ResetAndTheHostsEndReleaseEveryHeldKey)
{
    press(transport(true), 80); // left Shift
    press(transport(true), 65);
    world.clearPosted();
    host->ResetKbState();
    EXPECT_EQ(world.posted(), (Posts{up("AC01"), up("LFSH")}));
    EXPECT_EQ(host->GetModifiers(), Mods());

    press(transport(true), 105); // right Control
    press(transport(true), 66);
    world.clearPosted();
    // Destroying the host releases its held keys the same way ResetKbState does.
    host.reset();
    EXPECT_EQ(world.posted(), (Posts{up("AC02"), up("RCTL")}));
}

// Records each reported layout change as its id and name.
class RecordingListener final : public IQVXKbLayoutChangeListener {
public:
    void OnLocalKeyboardLayoutChange(std::wstring const& id, std::wstring const& name) override
    {
        changes.emplace_back(id, name);
    }
    std::vector<std::pair<std::wstring, std::wstring>> changes;
};

// Only one change is reported: the switch to fr made while detection was on. Changes before
// enabling, a notice without a change, a change of the model alone and changes after disabling are
// all not reported.
TEST_F(KeyboardHost, LayoutDetectionReportsLayoutChangesWhileOn)
{
    RecordingListener listener;
    host->SetLayoutChangeListener(&listener);
    world.select("de"); // not on yet
    host->EnableLayoutDetection();
    world.notifySources(); // a mapping notice: the layout did not change
    world.select("fr");
    world.select("fr", "pc104"); // the model alone
    host->DisableLayoutDetection();
    world.select("us");
    ASSERT_EQ(listener.changes.size(), 1u);
    EXPECT_EQ(listener.changes[0].first, L"fr");
    EXPECT_EQ(listener.changes[0].second, L"French");

    // The layout keeps following changes whatever the detection.
    world.clearPosted();
    type('y');
    EXPECT_EQ(world.posted(), (Posts{down("AD06"), up("AD06")}));
}

} // namespace
