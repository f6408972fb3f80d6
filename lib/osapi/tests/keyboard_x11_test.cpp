// The X keyboard services: posting keys and characters, the keyboard state,
// the layout source and the own-event ring. Tests that change the keyboard
// use an Xvfb of their own; reading is done on the shared one.

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "fixtures/child_process.h"
#include "osapi/key_poster.h"
#include "osapi/keyboard_layout_source.h"
#include "osapi/keyboard_state.h"
#include "osapi/own_input_events.h"
#include "xvfb/input_recorder.h"
#include "xvfb/x_client.h"
#include "xvfb/x_server.h"

namespace {

using fixtures::InputRecorder;
using Key = InputRecorder::Key;
using Keys = std::vector<Key>;
using namespace std::chrono_literals;

// Members are built in declaration order, so the private server exists before the client, recorder
// and poster connect to its display. They are destroyed in reverse order, so the poster goes first
// while the server is still up. Tests can therefore reset the poster and then inspect the server
// through the client.
class KeyboardServices : public ::testing::Test {
protected:
    fixtures::PrivateXvfb xvfb{640, 480};
    fixtures::XClient client{xvfb.display()};
    InputRecorder recorder{xvfb.display()};
    std::unique_ptr<osapi::IKeyPoster> poster = osapi::createKeyPoster(xvfb.display());
};

// With no display argument the factories use the shared server, which these tests only read.
TEST(KeyboardServicesOnTheSharedServer, KeysAreFoundByTheirXkbNames)
{
    auto const poster = osapi::createKeyPoster();
    ASSERT_TRUE(poster);
    // Keycodes are looked up by XKB key names; on this keymap AC01 is 38 and LFSH is 50.
    EXPECT_EQ(poster->keycode("AC01"), 38u);
    EXPECT_EQ(poster->keycode("LFSH"), 50u);
    // Alias names resolve to the same keycode as the key they stand for. An unknown name or an
    // empty name gives 0.
    EXPECT_EQ(poster->keycode("MENU"), poster->keycode("COMP")); // an alias
    EXPECT_NE(poster->keycode("COMP"), 0u);
    EXPECT_EQ(poster->keycode("NONE"), 0u);
    EXPECT_EQ(poster->keycode(""), 0u);
    EXPECT_EQ(poster->model(), "pc105");
}

TEST(KeyboardServicesOnTheSharedServer, TheLayoutSourceReadsTheServersLayout)
{
    auto const source = osapi::createKeyboardLayoutSource();
    ASSERT_TRUE(source);
    auto const layout = source->current();
    ASSERT_TRUE(layout);
    EXPECT_TRUE(layout->keymap);
    EXPECT_EQ(layout->group, 0u);
    EXPECT_EQ(layout->model, "pc105");
    EXPECT_EQ(layout->layoutId, "us");
    EXPECT_EQ(layout->layoutName, "English (US)");
}

// No server runs on display :999, so each factory returns null instead of an unusable object.
TEST(KeyboardServicesWithoutAServer, AreNotMade)
{
    EXPECT_FALSE(osapi::createKeyPoster(":999"));
    EXPECT_FALSE(osapi::createKeyboardState(":999"));
    EXPECT_FALSE(osapi::createKeyboardLayoutSource(":999"));
}

TEST_F(KeyboardServices, KeysArePostedAndRecordedWithTheirFlags)
{
    ASSERT_TRUE(poster);
    // The ring is process-wide, so it is emptied first to make the four posts below its only
    // contents.
    osapi::OwnInputEvents::instance().clear();
    auto const before = std::chrono::steady_clock::now();
    std::uint32_t const shift = poster->keycode("LFSH"), a = poster->keycode("AC01");
    EXPECT_TRUE(poster->postKey(shift, true, 0x20002));
    EXPECT_TRUE(poster->postKey(a, true, 0x20002));
    EXPECT_TRUE(poster->postKey(a, false, 0x20002));
    EXPECT_TRUE(poster->postKey(shift, false, 0));
    // Keycode 0 and keycode 300 are refused. The recorder and the ring both hold exactly four
    // events, so the refused posts leave no trace in either.
    EXPECT_FALSE(poster->postKey(0, true, 0));
    EXPECT_FALSE(poster->postKey(300, true, 0));
    EXPECT_EQ(recorder.keys(), (Keys{{"LFSH", true}, {"AC01", true}, {"AC01", false}, {"LFSH", false}}));

    auto const own = osapi::OwnInputEvents::instance().events();
    ASSERT_EQ(own.size(), 4u);
    EXPECT_EQ(own[0].kind, osapi::OwnInputEvent::Kind::Key);
    EXPECT_EQ(own[0].code, shift);
    EXPECT_TRUE(own[0].down);
    EXPECT_EQ(own[0].flags, 0x20002u);
    // Each own event carries the post time and a handled time that is at or after it and below the
    // time_point maximum. The flags are stored exactly as they were passed.
    EXPECT_GE(own[0].posted, before);
    EXPECT_LE(own[0].posted, own[0].handled);
    EXPECT_LT(own[0].handled, std::chrono::steady_clock::time_point::max());
    EXPECT_EQ(own[3].code, shift);
    EXPECT_FALSE(own[3].down);
    EXPECT_EQ(own[3].flags, 0u);
}

// Each character is pressed and released on the same spare keycode. The set of keys used has
// kSpareKeycodes members, and the seventh character reuses the first key.
TEST_F(KeyboardServices, CharactersGoOutOnSpareKeycodesInTurnAndAreGivenBack)
{
    ASSERT_TRUE(poster);
    auto const mapping = client.keyboardMapping();
    // Seven characters no key types: the seventh takes the first spare key again.
    const std::uint32_t characters[] = {XK_eacute, XK_ntilde, XK_ssharp, XK_udiaeresis, XK_oslash, XK_thorn, XK_aring};
    for (std::uint32_t const character : characters) {
        EXPECT_TRUE(poster->postKeysym(character, true, 0));
        EXPECT_TRUE(poster->postKeysym(character, false, 0));
    }
    auto const keys = recorder.keys();
    ASSERT_EQ(keys.size(), 14u);
    std::set<std::string> spares;
    for (std::size_t i = 0; i < keys.size(); i += 2) {
        EXPECT_EQ(keys[i].name, keys[i + 1].name);
        EXPECT_TRUE(keys[i].down);
        EXPECT_FALSE(keys[i + 1].down);
        spares.insert(keys[i].name);
    }
    // With seven characters, six distinct keys and the last key equal to the first, kSpareKeycodes
    // must be six.
    EXPECT_EQ(spares.size(), static_cast<std::size_t>(osapi::IKeyPoster::kSpareKeycodes));
    EXPECT_EQ(keys[12].name, keys[0].name);

    // A character still on a spare key is typed there again, without a remap.
    recorder.clear();
    // keys[10] is the press of XK_thorn, the sixth character, whose spare key has not been reused
    // since.
    EXPECT_TRUE(poster->postKeysym(XK_thorn, true, 0));
    EXPECT_TRUE(poster->postKeysym(XK_thorn, false, 0));
    EXPECT_EQ(recorder.keys(), (Keys{{keys[10].name, true}, {keys[10].name, false}}));
    // The spare mappings are still active, which is why the mapping differs from the saved one
    // until the poster is gone.
    EXPECT_NE(client.keyboardMapping(), mapping);

    // A release needs the key that types the character.
    EXPECT_FALSE(poster->postKeysym(XK_eacute, false, 0));

    // Destroying the poster restores the original keyboard mapping and leaves no key down.
    poster.reset();
    EXPECT_EQ(client.keyboardMapping(), mapping);
    EXPECT_TRUE(client.keysDown().empty());
}

// XK_eacute is pressed and never released. None of the following seven characters may take its
// key, even though the spares are then used up in rotation.
TEST_F(KeyboardServices, AHeldSpareKeyIsNotTakenAndIsReleasedAtTheEnd)
{
    ASSERT_TRUE(poster);
    auto const mapping = client.keyboardMapping();
    EXPECT_TRUE(poster->postKeysym(XK_eacute, true, 0));
    for (std::uint32_t const character : {XK_ntilde, XK_ssharp, XK_udiaeresis, XK_oslash, XK_thorn, XK_aring, XK_ae}) {
        EXPECT_TRUE(poster->postKeysym(character, true, 0));
        EXPECT_TRUE(poster->postKeysym(character, false, 0));
    }
    auto const keys = recorder.keys();
    for (std::size_t i = 1; i < keys.size(); ++i)
        EXPECT_NE(keys[i].name, keys[0].name) << i;
    // The held key is the only key down while the poster lives; its destruction releases it.
    EXPECT_EQ(client.keysDown(), std::vector<std::string>{keys[0].name});
    poster.reset();
    EXPECT_TRUE(client.keysDown().empty());
    EXPECT_EQ(client.keyboardMapping(), mapping);
}

// Caps Lock is locked before the character is typed and must still be locked after its press and
// release.
TEST_F(KeyboardServices, ACharacterIsTypedWithCapsLockOpenedForItsPress)
{
    ASSERT_TRUE(poster);
    auto const state = osapi::createKeyboardState(xvfb.display());
    ASSERT_TRUE(state);
    ASSERT_TRUE(state->setCapsLock(true));
    EXPECT_TRUE(poster->postKeysym(XK_eacute, true, 0));
    EXPECT_TRUE(poster->postKeysym(XK_eacute, false, 0));
    EXPECT_EQ(state->capsLock(), true);
}

// The spare mapping for XK_eacute is made under the US keymap, which setxkbmap then replaces.
TEST_F(KeyboardServices, ANewKeymapDropsTheSpareKeysMappingsAndIsLeftAlone)
{
    ASSERT_TRUE(poster);
    EXPECT_TRUE(poster->postKeysym(XK_eacute, true, 0));
    EXPECT_TRUE(poster->postKeysym(XK_eacute, false, 0));
    ASSERT_TRUE(xvfb.run("setxkbmap", {"de"}));
    auto const mapping = client.keyboardMapping();
    // The names are looked up afresh; the character needs a new mapping.
    EXPECT_EQ(poster->keycode("AB01"), 52u);
    EXPECT_FALSE(poster->postKeysym(XK_eacute, false, 0));
    // The mapping captured after the switch survives the poster's destruction, so the new keymap
    // is not overwritten with the old one.
    poster.reset();
    EXPECT_EQ(client.keyboardMapping(), mapping);
}

// setCapsLock changes the lock state directly; the recorder sees no key event, while the client
// sees the lock.
TEST_F(KeyboardServices, TheKeyboardStateLocksCapsLockWithoutAKey)
{
    auto const state = osapi::createKeyboardState(xvfb.display());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->capsLock(), false);
    EXPECT_TRUE(state->setCapsLock(true));
    EXPECT_EQ(state->capsLock(), true);
    EXPECT_TRUE(client.capsLock());
    EXPECT_TRUE(state->setCapsLock(false));
    EXPECT_EQ(state->capsLock(), false);
    EXPECT_TRUE(recorder.keys().empty());
}

TEST_F(KeyboardServices, ModifierKeysComeWithTheirSides)
{
    ASSERT_TRUE(poster);
    auto const state = osapi::createKeyboardState(xvfb.display());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->modifierKeys(), osapi::ModifierKeys{});

    // The four keys stay pressed while the state is read, then are released below.
    for (const char* key : {"RTSH", "LCTL", "RALT", "LWIN"})
        poster->postKey(poster->keycode(key), true, 0);
    osapi::ModifierKeys held;
    held.rightShift = true;
    held.leftControl = true;
    held.leftMeta = true;
    // Right Alt is Alt on a US keymap.
    held.rightAlt = true;
    EXPECT_EQ(state->modifierKeys(), held);
    for (const char* key : {"RTSH", "LCTL", "RALT", "LWIN"})
        poster->postKey(poster->keycode(key), false, 0);

    // Caps Lock is none of them.
    state->setCapsLock(true);
    EXPECT_EQ(state->modifierKeys(), osapi::ModifierKeys{});
}

// The handler may be called from another thread, so the counter is atomic and the checks poll with
// eventually.
TEST_F(KeyboardServices, TheLayoutSourceNoticesANewLayout)
{
    auto const source = osapi::createKeyboardLayoutSource(xvfb.display());
    ASSERT_TRUE(source);
    std::atomic<int> notices{0};
    source->setChangeHandler([&] { ++notices; });
    // With two layouts the reported layoutId is the first group's, "us".
    ASSERT_TRUE(xvfb.run("setxkbmap", {"-layout", "us,de", "-variant", ",nodeadkeys"}));
    ASSERT_TRUE(fixtures::eventually([&] { return notices > 0; }));
    auto layout = source->current();
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->layoutId, "us");

    int const before = notices;
    ASSERT_TRUE(xvfb.run("setxkbmap", {"-layout", "de,us", "-variant", "nodeadkeys,"}));
    ASSERT_TRUE(fixtures::eventually([&] { return notices > before; }));
    layout = source->current();
    ASSERT_TRUE(layout);
    // A variant is shown in parentheses after the layout, and the layout name includes it.
    EXPECT_EQ(layout->layoutId, "de(nodeadkeys)");
    EXPECT_EQ(layout->layoutName, "German (no dead keys)");
    EXPECT_FALSE(layout->rulesNamesBehind);
    // The handler refers to the local counter, which is destroyed before the source, so it is
    // cleared first.
    source->setChangeHandler(nullptr);
}

TEST_F(KeyboardServices, TheLayoutSourceNoticesAnotherGroup)
{
    auto const source = osapi::createKeyboardLayoutSource(xvfb.display());
    ASSERT_TRUE(source);
    ASSERT_TRUE(xvfb.run("setxkbmap", {"-layout", "us,de"}));
    std::atomic<int> notices{0};
    source->setChangeHandler([&] { ++notices; });
    auto layout = source->current();
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->group, 0u);

    // A layout switcher locks the second group: no new keymap, only the state.
    client.lockGroup(1);
    ASSERT_TRUE(fixtures::eventually([&] { return notices > 0; }));
    layout = source->current();
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->group, 1u);
    EXPECT_EQ(layout->layoutId, "de");
    EXPECT_EQ(layout->layoutName, "German");
    EXPECT_FALSE(layout->rulesNamesBehind);
    source->setChangeHandler(nullptr);
}

TEST_F(KeyboardServices, TheLayoutSourceTellsWhenTheRulesNamesLagBehindTheKeymap)
{
    auto const source = osapi::createKeyboardLayoutSource(xvfb.display());
    ASSERT_TRUE(source);
    std::atomic<int> notices{0};
    source->setChangeHandler([&] { ++notices; });

    // setxkbmap's two steps one at a time: first a German keymap alone ...
    client.loadKeymap("pc+de+inet(evdev)");
    ASSERT_TRUE(fixtures::eventually([&] {
        auto const layout = source->current();
        return layout && layout->layoutName == "German";
    }));
    auto layout = source->current();
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->layoutId, "us");
    // rulesNamesBehind is set because the layoutId from the rules names disagrees with the keymap.
    EXPECT_TRUE(layout->rulesNamesBehind);

    // ... then the rules names, which are noticed too.
    int const before = notices;
    // Setting the rules names to the German layout raises its own notice and clears
    // rulesNamesBehind.
    client.setXkbRulesNames("evdev", "pc105", "de");
    ASSERT_TRUE(fixtures::eventually([&] { return notices > before; }));
    layout = source->current();
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->layoutId, "de");
    EXPECT_FALSE(layout->rulesNamesBehind);
    source->setChangeHandler(nullptr);
}

} // namespace
