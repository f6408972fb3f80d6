// The keys the keyboard host posts, as an X server of the test's own handles
// them (a recording client), and what the host leaves behind.

#include "input/keyboard/host.h"

#include <gtest/gtest.h>

#include "input/keyboard/platform.h"
#include "osapi/own_input_events.h"
#include "xvfb/input_recorder.h"
#include "xvfb/x_client.h"
#include "xvfb/x_server.h"

namespace {

using fixtures::InputRecorder;
using Keys = std::vector<InputRecorder::Key>;

constexpr std::uint32_t kNoKey = 0xFFFFFFFF;
// The same action words as transport() and unicode() in the host tests: bit 0 is down, bit 1 is
// transport, bit 2 is Unicode.
constexpr std::uint32_t kTransportDown = 3, kTransportUp = 2, kUnicodeDown = 5, kUnicodeUp = 4;
// Transport codes.
constexpr std::uint32_t kCapsLock = 64, kLeftControl = 98, kLeftCommand = 99, kA = 65;

InputRecorder::Key down(std::string name) { return {std::move(name), true}; }
InputRecorder::Key up(std::string name) { return {std::move(name), false}; }

// A private Xvfb per test, with a client to query lock state, held keys and mapping, and a
// recorder of the key events the server delivers.
class HostKeys : public ::testing::Test {
protected:
    void packet(std::uint32_t action, std::uint32_t key, std::uint32_t character = 0, std::uint32_t modifier = 0)
    {
        host->HandlePacket({action, key, character, modifier});
    }

    fixtures::PrivateXvfb xvfb{640, 480};
    fixtures::XClient client{xvfb.display()};
    // Taken when the fixture is built, before the host exists, so it is the server's mapping
    // before the host changed it.
    std::vector<unsigned long> const mappingBefore = client.keyboardMapping();
    InputRecorder recorder{xvfb.display()};
    std::unique_ptr<IQVXKbHost> host = IQVXKbHost::Create(CQVXKbPlatform::ForDisplay(xvfb.display()));
};

TEST_F(HostKeys, ACharacterWithControlHeldIsTheHotKey)
{
    packet(kTransportDown, kLeftControl);
    packet(kUnicodeDown, kNoKey, 'c', 0);
    packet(kUnicodeUp, kNoKey, 'c', 0);
    packet(kTransportUp, kLeftControl);
    EXPECT_EQ(recorder.keys(), (Keys{down("LCTL"), down("AB03"), up("AB03"), up("LCTL")}));
}

// Caps Lock packets toggle the lock on each press only, and the recorder sees no key event for
// them.
TEST_F(HostKeys, CapsLockTogglesTheLockWithoutAKeyEvent)
{
    ASSERT_FALSE(client.capsLock());
    packet(kTransportDown, kCapsLock);
    EXPECT_TRUE(client.capsLock());
    packet(kTransportUp, kCapsLock);
    EXPECT_TRUE(client.capsLock());
    packet(kTransportDown, kCapsLock);
    EXPECT_FALSE(client.capsLock());
    packet(kTransportUp, kCapsLock);
    EXPECT_FALSE(client.capsLock());
    EXPECT_TRUE(recorder.keys().empty());
}

TEST_F(HostKeys, ModifierChangesReleaseBeforeTheyPress)
{
    host->SetModifiers(CQVXKbModifiers(CQVXKbModifiers::kLeftCtrl));
    recorder.clear();
    host->SetModifiers(CQVXKbModifiers(CQVXKbModifiers::kLeftShift));
    EXPECT_EQ(recorder.keys(), (Keys{up("LCTL"), down("LFSH")}));
}

// A character without a key is delivered as a down and an up of one key name, and that key is no
// longer down afterwards.
TEST_F(HostKeys, ACharacterDownGivesItsDownAndUp)
{
    packet(kUnicodeDown, kNoKey, 0x2713, 1); // a check mark: no key types it
    auto const keys = recorder.keys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_TRUE(keys[0].down);
    EXPECT_FALSE(keys[1].down);
    EXPECT_EQ(keys[0].name, keys[1].name);
    EXPECT_EQ(client.keysDown(), std::vector<std::string>{});
    // The later release posts one more, which the server drops: no key is down.
    packet(kUnicodeUp, kNoKey, 0x2713, 1);
    EXPECT_EQ(recorder.keys().size(), 2u);
}

// Caps Lock packets add nothing to the ring, so its four entries are the two Command presses and
// releases. Each entry has its own flags, and its posted time is never after its handled time.
TEST_F(HostKeys, PostedKeysAreInTheOwnEventRingWithTheirFlags)
{
    osapi::OwnInputEvents::instance().clear();
    packet(kTransportDown, kLeftCommand);
    packet(kTransportUp, kLeftCommand);
    packet(kTransportDown, kCapsLock);
    packet(kTransportUp, kCapsLock);
    packet(kTransportDown, kLeftCommand);
    packet(kTransportUp, kLeftCommand);
    EXPECT_EQ(recorder.keys(), (Keys{down("LWIN"), up("LWIN"), down("LWIN"), up("LWIN")}));

    auto const own = osapi::OwnInputEvents::instance().events();
    ASSERT_EQ(own.size(), 4u);
    const std::uint32_t flags[] = {0x100008, 0, 0x110008, 0x10000};
    for (std::size_t i = 0; i < own.size(); ++i) {
        EXPECT_EQ(own[i].kind, osapi::OwnInputEvent::Kind::Key) << i;
        EXPECT_EQ(own[i].code, 133u) << i; // LWIN
        EXPECT_EQ(own[i].down, i % 2 == 0) << i;
        EXPECT_EQ(own[i].flags, flags[i]) << i;
        EXPECT_LE(own[i].posted, own[i].handled) << i;
    }
}

// Eight keyless characters are typed while Control and A are held, and the mapping is changed.
// Destroying the host releases both keys and puts the original mapping back.
TEST_F(HostKeys, AfterTheHostNoKeyIsDownAndTheSpareKeysAreGivenBack)
{
    packet(kTransportDown, kLeftControl);
    packet(kTransportDown, kA);
    // More characters than spare keys, one of them held.
    for (std::uint32_t character = 0x2713; character < 0x2713 + 8; ++character)
        packet(kUnicodeDown, kNoKey, character, 1);
    EXPECT_EQ(client.keysDown(), (std::vector<std::string>{"LCTL", "AC01"}));
    EXPECT_NE(client.keyboardMapping(), mappingBefore);
    host.reset();
    EXPECT_TRUE(client.keysDown().empty());
    EXPECT_EQ(client.keyboardMapping(), mappingBefore);
}

} // namespace
