#pragma once
// The keyboard library's fixed tables: the console's transport codes and
// Windows virtual-key codes to scan codes (input/keyboard/scan_code.h).
// Filled at construction, read-only afterwards.

#include <array>
#include <cstdint>
#include <unordered_map>

#include "input/keyboard/scan_code.h"

// Transport codes: one number per physical key position of the console's
// keyboard, whatever its system; 0xFFFFFFFF (-1) means no code.
class CQVXKbTranscoder {
public:
    static constexpr std::uint32_t kNoTransCode = 0xFFFFFFFF;

    CQVXKbTranscoder();

    // The invalid scan code for -1 and for codes without an entry.
    CQVXKbScanCode ToScanCode(std::uint32_t transportCode) const;
    // Every code but -1.
    static bool IsTransCodeValid(std::uint32_t transportCode) { return transportCode != kNoTransCode; }

protected:
    // Both ignore an invalid scan code and -1.
    void BiMapTransCodeAndScanCode(std::uint32_t transportCode, CQVXKbScanCode scanCode);
    void MapTransCodeToScanCode(std::uint32_t transportCode, CQVXKbScanCode scanCode);
    // The pairs that hold both ways, the codes that map one way only, and
    // the scan codes that map to no transport code (none).
    void BiMapAllCodes();
    void MapAllTransCodes();
    void MapAllScanCodes() {}

private:
    std::unordered_map<std::uint32_t, CQVXKbScanCode> toScanCode_;
};

// Windows virtual-key codes (valid below 256). Two keys swap places between
// ISO keyboards (with a key between the left Shift and Z) and the others:
// VK_OEM_3 (0xC0) and VK_OEM_102 (0xE2).
class CQVXKbVkTranscoder {
public:
    static constexpr std::uint32_t kNoVirtualKey = 0xFFFFFFFF;

    explicit CQVXKbVkTranscoder(bool isoKeyboard);

    // 0xFFFF for an invalid scan code; the table's entry otherwise
    // (0xFFFFFFFF where it has none, 0xFF for keys Windows has no code for).
    std::uint32_t ToVirtualCode(CQVXKbScanCode scanCode) const;
    // The invalid scan code for 256 and above and for empty entries.
    CQVXKbScanCode ToScanCode(std::uint32_t vk) const;

private:
    std::array<std::uint32_t, 256> toVirtualKey_;
    std::array<CQVXKbScanCode, 256> toScanCode_;
};
