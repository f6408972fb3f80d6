// Packets typed by the keyboard host into a focused Qt line edit on an X
// server of the test's own: what the customer's applications receive.

#include "input/keyboard/host.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixtures/temp_dir.h"
#include "input/keyboard/platform.h"
#include "support/runtime_log.h"
#include "xvfb/line_edit.h"
#include "xvfb/x_client.h"
#include "xvfb/x_server.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kNoKey = 0xFFFFFFFF;
constexpr std::uint32_t kUnicodeDown = 5, kUnicodeUp = 4, kTransportDown = 3, kTransportUp = 2;

class TypingIntoAWidget : public ::testing::Test {
protected:
    // A character as a console sends it.
    void type(std::uint32_t character)
    {
        host->HandlePacket({kUnicodeDown, kNoKey, character, 1});
        host->HandlePacket({kUnicodeUp, kNoKey, character, 1});
    }
    void type(QString const& text)
    {
        for (char32_t const character : text.toUcs4())
            type(static_cast<std::uint32_t>(character));
    }
    // A key without a character, by its transport code.
    void key(std::uint32_t transportCode)
    {
        host->HandlePacket({kUnicodeDown, transportCode, 0, 0});
        host->HandlePacket({kUnicodeUp, transportCode, 0, 0});
    }

    input_test::RuntimeLog log;
    fixtures::PrivateXvfb xvfb{640, 480};
    fixtures::XClient client{xvfb.display()};
    fixtures::ScopedEnv display{"DISPLAY", xvfb.display()};
    fixtures::ScopedEnv platform{"QT_QPA_PLATFORM", "xcb"};
    int argc = 1;
    char name[8] = "input";
    char* argv[2] = {name, nullptr};
    QApplication application{argc, argv};
    fixtures::FocusedLineEdit edit{client};
    std::unique_ptr<IQVXKbHost> host = IQVXKbHost::Create(CQVXKbPlatform::ForDisplay(xvfb.display()));
};

TEST_F(TypingIntoAWidget, CapitalsSmallLettersAndPunctuation)
{
    ASSERT_TRUE(edit.focused());
    type(QStringLiteral("Hello, World!"));
    EXPECT_EQ(edit.waitForText(QStringLiteral("Hello, World!")), "Hello, World!");
}

TEST_F(TypingIntoAWidget, CharactersNoKeyTypesGoOnSpareKeys)
{
    ASSERT_TRUE(edit.focused());
    type(QStringLiteral("caf\u00E9 \u2713\u20AC"));
    ASSERT_EQ(edit.waitForText(QStringLiteral("caf\u00E9 \u2713\u20AC")), "caf\u00E9 \u2713\u20AC");
    // More of them than there are spare keys, one repeated: the spare keys
    // are mapped again in turn. A client reads a changed mapping when it
    // handles the change, so this one keeps up with each character, as a
    // running application does.
    QString expected = QStringLiteral("caf\u00E9 \u2713\u20AC");
    for (char32_t const character : QStringLiteral("\u00F1\u00DF\u00FC\u00F8\u00FE\u00E5\u00E9\u2713").toUcs4()) {
        type(static_cast<std::uint32_t>(character));
        expected += QString::fromUcs4(&character, 1);
        ASSERT_EQ(edit.waitForText(expected), expected.toStdString());
    }
}

TEST_F(TypingIntoAWidget, TheKeypadsSevenActsAsHomeAndItsFiveAsNothing)
{
    ASSERT_TRUE(edit.focused());
    type(QStringLiteral("bc"));
    ASSERT_EQ(edit.waitForText(QStringLiteral("bc")), "bc");
    key(60); // keypad 7: Home
    key(78); // keypad 5: nothing
    type('a');
    EXPECT_EQ(edit.waitForText(QStringLiteral("abc")), "abc");
    EXPECT_EQ(log.count("Invalid transfercode 4294967295"), 2);
}

TEST_F(TypingIntoAWidget, WithCapsLockOnTheTechniciansLettersStayAsTyped)
{
    ASSERT_TRUE(edit.focused());
    host->HandlePacket({kTransportDown, 64, 0, 0}); // Caps Lock
    host->HandlePacket({kTransportUp, 64, 0, 0});
    ASSERT_TRUE(client.capsLock());
    type(QStringLiteral("aB1!\u00E9"));
    EXPECT_EQ(edit.waitForText(QStringLiteral("aB1!\u00E9")), "aB1!\u00E9");
    EXPECT_TRUE(client.capsLock());
}

} // namespace
