// The fixed tables: transport codes and Windows virtual keys to scan codes.

#include "input/keyboard/transcoder.h"

#include <gtest/gtest.h>

namespace {

// The value both tables return for a code with no key; used in expectations for both directions.
constexpr std::uint32_t kInvalid = CQVXKbScanCode::scInvalid;

TEST(KeyboardTranscoder, TransportCodesGiveTheirScanCodes)
{
    struct Case {
        std::uint32_t transportCode;
        std::uint32_t scanCode;
    };
    // 15, 16 and 17 map one way only; 15 and 114 both give 105, but only 114 is the code that maps
    // back.
    const Case cases[] = {
        {65, 0},        // A
        {1, 53},        // Escape
        {64, 57},       // Caps Lock
        {80, 56},       // left Shift
        {92, 60},       // right Shift
        {99, 55},       // left Command
        {100, 58},      // left Option
        {60, 89},       // keypad 7
        {112, 71},      // Num Lock (keypad Clear)
        {120, 93},      // the second Japanese key
        {15, 105},      // one way: F13
        {114, 105},     // both ways: F13
        {16, 107},      // one way
        {17, 113},      // one way
        {111, kInvalid}, // gaps in the numbering
        {115, kInvalid},
        {116, kInvalid},
        {0, kInvalid},
        {121, kInvalid},
        {CQVXKbTranscoder::kNoTransCode, kInvalid},
    };
    CQVXKbTranscoder const transcoder;
    for (auto const& c : cases)
        EXPECT_EQ(transcoder.ToScanCode(c.transportCode).Value(), c.scanCode) << "transport code " << c.transportCode;

    // 112 pairs and 3 one-way entries; nothing else.
    int mapped = 0;
    // Codes up to 1023 are probed, so an entry above 127 would also be counted; exactly 115 must
    // map.
    for (std::uint32_t code = 0; code < 1024; ++code)
        mapped += transcoder.ToScanCode(code).IsValid() ? 1 : 0;
    EXPECT_EQ(mapped, 115);
}

TEST(KeyboardTranscoder, OnlyTheMissingCodeIsInvalid)
{
    // Validity only rejects the missing-code value; whether a code maps to a scan code is a
    // separate question.
    EXPECT_FALSE(CQVXKbTranscoder::IsTransCodeValid(0xFFFFFFFF));
    EXPECT_TRUE(CQVXKbTranscoder::IsTransCodeValid(111)); // valid, though it maps to nothing
    EXPECT_TRUE(CQVXKbTranscoder::IsTransCodeValid(0));
}

TEST(KeyboardTranscoder, VirtualKeysAndScanCodes)
{
    // false selects the non-ISO table, which the ISO test below tells apart by swapping 0xC0 and
    // 0xE2.
    CQVXKbVkTranscoder const table(false);
    struct ToScan {
        std::uint32_t vk;
        std::uint32_t scanCode;
    };
    // The generic Shift 0x10 and both sided shifts 0xA0 and 0xA1 all give 56, and Ctrl and Alt
    // pair up likewise; 0x07 and codes above a byte are invalid.
    const ToScan toScan[] = {
        {0x41, 0},    {0x0D, 36},   {0x10, 56},   {0xA0, 56},   {0xA1, 56},   {0xA2, 59},
        {0xA3, 59},   {0xA4, 58},   {0xA5, 58},   {0x5B, 55},   {0x2D, 114},  {0xFF, 127},
        {0x07, kInvalid}, {0x100, kInvalid}, {0xFFFFFFFF, kInvalid},
    };
    for (auto const& c : toScan)
        EXPECT_EQ(table.ToScanCode(c.vk).Value(), c.scanCode) << std::hex << "vk 0x" << c.vk;

    struct ToVirtual {
        std::uint32_t scanCode;
        std::uint32_t vk;
    };
    // The reverse is no plain inverse: 56 gives the generic 0x10 while 60, 61 and 62 give sided
    // codes; a scan code up to 127 without a key gives 0xFF, 128 gives 0xFFFFFFFF and the invalid
    // code 0xFFFF.
    const ToVirtual toVirtual[] = {
        {0, 0x41},  {56, 0x10}, {60, 0xA1}, {61, 0xA5},  {62, 0xA3},       {76, 0x0D},
        {52, 0xFF}, {63, 0xFF}, {112, 0xFF}, {127, 0xFF}, {128, 0xFFFFFFFF}, {kInvalid, 0xFFFF},
    };
    for (auto const& c : toVirtual)
        EXPECT_EQ(table.ToVirtualCode(c.scanCode), c.vk) << "scan code " << c.scanCode;
}

TEST(KeyboardTranscoder, IsoAndOtherKeyboardsSwapTwoKeys)
{
    // ISO and non-ISO tables swap scan codes 10 and 50 between virtual keys 0xC0 and 0xE2, in both
    // directions.
    CQVXKbVkTranscoder const iso(true), ansi(false);
    EXPECT_EQ(iso.ToScanCode(0xC0).Value(), 10u);
    EXPECT_EQ(iso.ToScanCode(0xE2).Value(), 50u);
    EXPECT_EQ(iso.ToVirtualCode(10), 0xC0u);
    EXPECT_EQ(iso.ToVirtualCode(50), 0xE2u);
    EXPECT_EQ(ansi.ToScanCode(0xC0).Value(), 50u);
    EXPECT_EQ(ansi.ToScanCode(0xE2).Value(), 10u);
    EXPECT_EQ(ansi.ToVirtualCode(50), 0xC0u);
    EXPECT_EQ(ansi.ToVirtualCode(10), 0xE2u);
}

TEST(KeyboardTranscoder, EveryTwoWayVirtualKeyComesBack)
{
    // A scan code given to two virtual keys would break this.
    for (bool const iso : {false, true}) {
        CQVXKbVkTranscoder const table(iso);
        // Each byte-sized vk with a scan code must map back to itself; 0xA0 to 0xA5 are skipped
        // because, for example, 0xA1 gives 56 and 56 gives 0x10.
        for (std::uint32_t vk = 0; vk < 256; ++vk) {
            if (vk >= 0xA0 && vk <= 0xA5)
                continue; // the sided modifiers map one way
            CQVXKbScanCode const scanCode = table.ToScanCode(vk);
            if (scanCode.IsValid()) {
                EXPECT_EQ(table.ToVirtualCode(scanCode), vk) << std::hex << "vk 0x" << vk << (iso ? " iso" : "");
            }
        }
    }
}

TEST(KeyboardTranscoder, EventsFromVirtualKeysCarryBothCodes)
{
    CQVXKbVkTranscoder const table(false);
    // The event keeps 0xA1 as given and takes scan code 56 from the table; an unmapped vk or a
    // default-built event is invalid.
    CQVXKbEvent const shift = CQVXKbEvent::FromVK(table, 0xA1, true);
    EXPECT_EQ(shift.GetVirtualKey(), 0xA1u);
    EXPECT_EQ(shift.GetScanCode().Value(), 56u);
    EXPECT_TRUE(shift.IsDown());
    EXPECT_TRUE(shift.IsValid());
    EXPECT_FALSE(CQVXKbEvent::FromVK(table, 0x07, true).IsValid());
    EXPECT_FALSE(CQVXKbEvent().IsValid());
}

} // namespace
