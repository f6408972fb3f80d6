/*
 * Translates keyboard codes through tables that are filled once, at construction. CQVXKbTranscoder
 * keeps a map from transport code to scan code and drops any pair that fails validation.
 * CQVXKbVkTranscoder fills two fixed arrays, virtual key to scan code and back. It fills them
 * first from the two-way pairs, then from the one-way tables, which overwrite earlier entries, and
 * last from the pair chosen by the ISO flag. CQVXKbEvent::FromVK uses that second table to turn a
 * virtual key into an event.
 */
#include "input/keyboard/transcoder.h"

#include <utility>

namespace {

// Transport code -> scan code, both ways.
constexpr std::pair<std::uint32_t, std::uint32_t> kTransportPairs[] = {
    {1, 53},    {2, 122},   {3, 120},   {4, 99},    {5, 118},   {6, 96},   {7, 97},   {8, 98},   {9, 100},
    {10, 101},  {11, 109},  {12, 103},  {13, 111},  {14, 107},  {18, 106}, {19, 64},  {20, 79},  {21, 80},
    {22, 10},   {23, 18},   {24, 19},   {25, 20},   {26, 21},   {27, 23},  {28, 22},  {29, 26},  {30, 28},
    {31, 25},   {32, 29},   {33, 27},   {34, 24},   {35, 51},   {36, 63},  {37, 115}, {38, 116}, {39, 75},
    {40, 67},   {41, 78},   {42, 81},   {43, 48},   {44, 12},   {45, 13},  {46, 14},  {47, 15},  {48, 17},
    {49, 16},   {50, 32},   {51, 34},   {52, 31},   {53, 35},   {54, 33},  {55, 30},  {56, 36},  {57, 117},
    {58, 119},  {59, 121},  {60, 89},   {61, 91},   {62, 92},   {63, 69},  {64, 57},  {65, 0},   {66, 1},
    {67, 2},    {68, 3},    {69, 5},    {70, 4},    {71, 38},   {72, 40},  {73, 37},  {74, 41},  {75, 39},
    {76, 42},   {77, 86},   {78, 87},   {79, 88},   {80, 56},   {81, 50},  {82, 6},   {83, 7},   {84, 8},
    {85, 9},    {86, 11},   {87, 45},   {88, 46},   {89, 43},   {90, 47},  {91, 44},  {92, 60},  {93, 126},
    {94, 83},   {95, 84},   {96, 85},   {97, 76},   {98, 59},   {99, 55},  {100, 58}, {101, 49}, {102, 61},
    {103, 54},  {104, 110}, {105, 62},  {106, 123}, {107, 125}, {108, 124}, {109, 82}, {110, 65}, {112, 71},
    {113, 113}, {114, 105}, {117, 94},  {120, 93},
};

// Transport code -> scan code only.
constexpr std::pair<std::uint32_t, std::uint32_t> kTransportOneWay[] = {{15, 105}, {16, 107}, {17, 113}};

// Virtual key = scan code, both ways.
constexpr std::pair<std::uint32_t, std::uint32_t> kVirtualKeyPairs[] = {
    {0x08, 51},  {0x09, 48},  {0x0D, 36},  {0x10, 56},  {0x11, 59},  {0x12, 58},  {0x13, 106}, {0x14, 57},
    {0x1B, 53},  {0x20, 49},  {0x21, 116}, {0x22, 121}, {0x23, 119}, {0x24, 115}, {0x25, 123}, {0x26, 126},
    {0x27, 124}, {0x28, 125}, {0x2C, 107}, {0x2D, 114}, {0x2E, 117}, {0x30, 29},  {0x31, 18},  {0x32, 19},
    {0x33, 20},  {0x34, 21},  {0x35, 23},  {0x36, 22},  {0x37, 26},  {0x38, 28},  {0x39, 25},  {0x41, 0},
    {0x42, 11},  {0x43, 8},   {0x44, 2},   {0x45, 14},  {0x46, 3},   {0x47, 5},   {0x48, 4},   {0x49, 34},
    {0x4A, 38},  {0x4B, 40},  {0x4C, 37},  {0x4D, 46},  {0x4E, 45},  {0x4F, 31},  {0x50, 35},  {0x51, 12},
    {0x52, 15},  {0x53, 1},   {0x54, 17},  {0x55, 32},  {0x56, 9},   {0x57, 13},  {0x58, 7},   {0x59, 16},
    {0x5A, 6},   {0x5B, 55},  {0x5C, 54},  {0x60, 82},  {0x61, 83},  {0x62, 84},  {0x63, 85},  {0x64, 86},
    {0x65, 87},  {0x66, 88},  {0x67, 89},  {0x68, 91},  {0x69, 92},  {0x6A, 67},  {0x6B, 69},  {0x6D, 78},
    {0x6E, 65},  {0x6F, 75},  {0x70, 122}, {0x71, 120}, {0x72, 99},  {0x73, 118}, {0x74, 96},  {0x75, 97},
    {0x76, 98},  {0x77, 100}, {0x78, 101}, {0x79, 109}, {0x7A, 103}, {0x7B, 111}, {0x7C, 105}, {0x90, 71},
    {0x91, 113}, {0xBA, 41},  {0xBB, 24},  {0xBC, 43},  {0xBD, 27},  {0xBE, 47},  {0xBF, 44},  {0xDB, 33},
    {0xDC, 42},  {0xDD, 30},  {0xDE, 39},  {0xFF, 127},
};

// Scan code -> virtual key only: the right-hand modifiers and keypad Enter,
// and keys Windows has no code for (0xFF).
constexpr std::pair<std::uint32_t, std::uint32_t> kScanCodeOneWay[] = {
    {60, 0xA1}, {61, 0xA5}, {62, 0xA3}, {76, 0x0D}, {52, 0xFF},  {63, 0xFF},  {64, 0xFF},  {66, 0xFF},
    {68, 0xFF}, {70, 0xFF}, {72, 0xFF}, {73, 0xFF}, {74, 0xFF},  {77, 0xFF},  {79, 0xFF},  {80, 0xFF},
    {81, 0xFF}, {90, 0xFF}, {93, 0xFF}, {94, 0xFF}, {95, 0xFF},  {102, 0xFF}, {104, 0xFF}, {108, 0xFF},
    {110, 0xFF}, {112, 0xFF},
};

// Virtual key -> scan code only: either side's Shift, Control and Alt give
// the left-hand key.
constexpr std::pair<std::uint32_t, std::uint32_t> kVirtualKeyOneWay[] = {
    {0xA0, 56}, {0xA1, 56}, {0xA2, 59}, {0xA3, 59}, {0xA4, 58}, {0xA5, 58},
};

} // namespace

CQVXKbTranscoder::CQVXKbTranscoder()
{
    BiMapAllCodes();
    MapAllTransCodes();
    MapAllScanCodes();
}

// Transport codes that were never mapped, or were rejected when mapped, give a default-constructed
// scan code.
CQVXKbScanCode CQVXKbTranscoder::ToScanCode(std::uint32_t transportCode) const
{
    auto const found = toScanCode_.find(transportCode);
    return found != toScanCode_.end() ? found->second : CQVXKbScanCode();
}

void CQVXKbTranscoder::BiMapTransCodeAndScanCode(std::uint32_t transportCode, CQVXKbScanCode scanCode)
{
    // The transport code is all this system looks up by: the reverse
    // direction has no reader.
    MapTransCodeToScanCode(transportCode, scanCode);
}

// A later call for the same transport code overwrites the earlier scan code. Several transport
// codes may share one scan code: 15 and 114 both give 105.
void CQVXKbTranscoder::MapTransCodeToScanCode(std::uint32_t transportCode, CQVXKbScanCode scanCode)
{
    if (!IsTransCodeValid(transportCode) || !scanCode.IsValid())
        return;
    toScanCode_[transportCode] = scanCode;
}

void CQVXKbTranscoder::BiMapAllCodes()
{
    for (auto const& [transportCode, scanCode] : kTransportPairs)
        BiMapTransCodeAndScanCode(transportCode, scanCode);
}

// Runs after BiMapAllCodes. None of these transport codes appears in kTransportPairs, so nothing
// is overwritten, but their scan codes are shared: 16 gives 107 as 14 does.
void CQVXKbTranscoder::MapAllTransCodes()
{
    for (auto const& [transportCode, scanCode] : kTransportOneWay)
        MapTransCodeToScanCode(transportCode, scanCode);
}

CQVXKbVkTranscoder::CQVXKbVkTranscoder(bool isoKeyboard)
{
    // Every index that no table names keeps kNoVirtualKey or a default scan code.
    toVirtualKey_.fill(kNoVirtualKey);
    toScanCode_.fill(CQVXKbScanCode());
    for (auto const& [vk, scanCode] : kVirtualKeyPairs) {
        toScanCode_[vk] = scanCode;
        toVirtualKey_[scanCode] = vk;
    }
    // Overrides reverse entries written just above, so scan 76 gives 0x0D as scan 36 does, while
    // virtual key 0x0D still gives 36.
    for (auto const& [scanCode, vk] : kScanCodeOneWay)
        toVirtualKey_[scanCode] = vk;
    // Only the key-to-scan direction changes here, so scan 56 still maps back to 0x10, not 0xA0.
    for (auto const& [vk, scanCode] : kVirtualKeyOneWay)
        toScanCode_[vk] = scanCode;
    // The key left of 1 and the key right of the left Shift.
    std::uint32_t const oem3 = isoKeyboard ? 10 : 50;
    std::uint32_t const oem102 = isoKeyboard ? 50 : 10;
    // Written last so they win over any earlier entry. With isoKeyboard true, 0xC0 gives scan 10
    // and 0xE2 gives 50, and both map back; false swaps the two scan codes.
    toScanCode_[0xC0] = oem3;
    toVirtualKey_[oem3] = 0xC0;
    toScanCode_[0xE2] = oem102;
    toVirtualKey_[oem102] = 0xE2;
}

std::uint32_t CQVXKbVkTranscoder::ToVirtualCode(CQVXKbScanCode scanCode) const
{
    // An invalid scan code gives 0xFFFF, which differs from the 0xFF the tables store for keys
    // without a code.
    return scanCode.IsValid() ? toVirtualKey_[scanCode.Value()] : 0xFFFF;
}

CQVXKbScanCode CQVXKbVkTranscoder::ToScanCode(std::uint32_t vk) const
{
    // A virtual key past the array's end gives a default scan code instead of being used as an
    // index.
    return vk < toScanCode_.size() ? toScanCode_[vk] : CQVXKbScanCode();
}

CQVXKbEvent CQVXKbEvent::FromVK(CQVXKbVkTranscoder const& table, std::uint32_t vk, bool down)
{
    // The event keeps the requested key, not the one its scan code maps back to. FromVK(table,
    // 0xA1, down) gets scan 56, whose reverse entry is 0x10, yet vk_ stays 0xA1.
    CQVXKbEvent event = FromScanCode(table.ToScanCode(vk), down);
    event.vk_ = vk;
    return event;
}
