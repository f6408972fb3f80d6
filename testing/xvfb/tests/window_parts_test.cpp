// Finding where to click in a window's picture: the buttons of a dialog and
// the text input of a window, on pictures drawn the way the windows look.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "xvfb/window_parts.h"

namespace {

using fixtures::Area;
using fixtures::Picture;

constexpr std::uint32_t kBackground = 0xefefef;
constexpr std::uint32_t kBorder = 0x8a8a8a;
constexpr std::uint32_t kText = 0x202020;
constexpr std::uint32_t kWhite = 0xffffff;

// A picture to draw on, of one colour at first.
struct Canvas {
    Canvas(unsigned width, unsigned height, std::uint32_t rgb) : width(width), height(height), bgra(width * height * 4)
    {
        fill(rgb, 0, 0, width, height);
    }
    void fill(std::uint32_t rgb, unsigned x, unsigned y, unsigned w, unsigned h)
    {
        for (unsigned row = y; row < y + h; ++row)
            for (unsigned column = x; column < x + w; ++column) {
                auto* pixel = &bgra[(row * width + column) * 4];
                pixel[0] = rgb & 0xff;
                pixel[1] = (rgb >> 8) & 0xff;
                pixel[2] = (rgb >> 16) & 0xff;
                pixel[3] = 0xff;
            }
    }
    // A button: its outline with the corners left out, inside the background's colour, and a label.
    void button(unsigned x, unsigned y, unsigned w, unsigned h)
    {
        fill(kBorder, x + 1, y, w - 2, 1);
        fill(kBorder, x + 1, y + h - 1, w - 2, 1);
        fill(kBorder, x, y + 1, 1, h - 2);
        fill(kBorder, x + w - 1, y + 1, 1, h - 2);
        fill(kText, x + w / 3, y + h / 3, w / 3, h / 3);
    }
    Picture picture() const { return {bgra, width, height}; }

    unsigned width;
    unsigned height;
    std::vector<std::uint8_t> bgra;
};

TEST(WindowPartsTest, TheButtonsOfADialogAreItsLowestRow)
{
    struct Case {
        const char* what;
        std::function<void(Canvas&)> draw;
        std::vector<Area> buttons;
    };
    const Case cases[] = {
        {"a prompt: icon, texts, two buttons; the default one's frame a row lower",
         [](Canvas& dialog) {
             dialog.fill(0x2060c0, 10, 10, 40, 40);
             dialog.fill(kText, 60, 14, 120, 8);
             dialog.fill(kText, 60, 34, 100, 8);
             dialog.button(60, 60, 61, 27);
             dialog.button(130, 60, 61, 26);
         },
         {{60, 60, 61, 27}, {130, 60, 61, 26}}},
        {"one button",
         [](Canvas& dialog) {
             dialog.fill(kText, 20, 20, 150, 8);
             dialog.button(120, 55, 70, 30);
         },
         {{120, 55, 70, 30}}},
        {"marks narrower than a button are no buttons",
         [](Canvas& dialog) {
             dialog.fill(kText, 20, 80, 6, 6);
             dialog.button(120, 60, 70, 26);
         },
         {{120, 60, 70, 26}}},
        {"nothing drawn", [](Canvas&) {}, {}},
    };
    for (auto const& c : cases) {
        Canvas dialog(200, 100, kBackground);
        c.draw(dialog);
        EXPECT_EQ(fixtures::bottomButtons(dialog.picture()), c.buttons) << c.what;
    }
}

TEST(WindowPartsTest, TheTextInputIsTheLowestWhiteFieldTheLineCrosses)
{
    // A chat window: a white conversation, below it the input with its
    // placeholder at the top left, below that grey buttons.
    Canvas window(200, 300, kBackground);
    window.fill(kWhite, 10, 10, 180, 190);
    window.fill(kWhite, 10, 220, 141, 51);
    window.fill(0x909090, 14, 224, 66, 9);
    window.button(60, 276, 40, 20);

    struct Case {
        const char* what;
        unsigned column;
        std::optional<Area> field;
    };
    const Case cases[] = {
        {"a line past the placeholder", 100, Area{10, 220, 141, 51}},
        {"a line through the placeholder: the field below it", 40, Area{10, 233, 141, 38}},
        {"a line right of the input crosses only the conversation", 170, Area{10, 10, 180, 190}},
        {"a line crossing no white", 195, std::nullopt},
        {"a line outside the picture", 200, std::nullopt},
    };
    for (auto const& c : cases)
        EXPECT_EQ(fixtures::lowestWhiteField(window.picture(), c.column), c.field) << c.what;

    // White thinner than a field is none.
    Canvas lines(100, 100, kBackground);
    lines.fill(kWhite, 0, 50, 100, 4);
    EXPECT_EQ(fixtures::lowestWhiteField(lines.picture(), 50), std::nullopt);
}

TEST(WindowPartsTest, TheEntriesOfAMenuAreItsBandsOfText)
{
    // A menu as the status item opens it: a frame, a greyed first entry, a
    // separator, two entries (the second under the pointer, highlighted), a
    // separator and two more.
    Canvas menu(160, 150, kBackground);
    menu.fill(kBorder, 0, 0, 160, 1);
    menu.fill(kBorder, 0, 149, 160, 1);
    menu.fill(kBorder, 0, 0, 1, 150);
    menu.fill(kBorder, 159, 0, 1, 150);
    menu.fill(0xa0a0a0, 12, 10, 90, 9);
    menu.fill(kBorder, 6, 27, 148, 1);
    menu.fill(kText, 12, 36, 70, 9);
    menu.fill(0x3070d0, 2, 52, 156, 22);
    menu.fill(kWhite, 12, 58, 60, 9);
    menu.fill(kBorder, 6, 82, 148, 1);
    menu.fill(kText, 12, 92, 40, 9);
    menu.fill(kText, 12, 118, 80, 9);

    EXPECT_EQ(fixtures::menuEntries(menu.picture()),
              (std::vector<Area>{{3, 10, 154, 9}, {3, 36, 154, 9}, {3, 52, 154, 22}, {3, 92, 154, 9}, {3, 118, 154, 9}}));
    // A menu too small for its frame, and an empty one, have none.
    EXPECT_TRUE(fixtures::menuEntries(Canvas(6, 40, kBackground).picture()).empty());
    EXPECT_TRUE(fixtures::menuEntries(Canvas(100, 100, kBackground).picture()).empty());
}

} // namespace
