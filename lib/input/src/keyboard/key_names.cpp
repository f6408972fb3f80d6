#include "key_names.h"

#include <array>

namespace {

// By scan code; 50 is decided by the model.
constexpr std::array<const char*, 128> kKeyNames = [] {
    std::array<const char*, 128> names{};
    auto const set = [&](unsigned code, const char* name) { names[code] = name; };
    // Letters, digits and punctuation.
    set(0, "AC01"), set(1, "AC02"), set(2, "AC03"), set(3, "AC04"), set(4, "AC06"), set(5, "AC05");
    set(6, "AB01"), set(7, "AB02"), set(8, "AB03"), set(9, "AB04"), set(10, "TLDE"), set(11, "AB05");
    set(12, "AD01"), set(13, "AD02"), set(14, "AD03"), set(15, "AD04"), set(16, "AD06"), set(17, "AD05");
    set(18, "AE01"), set(19, "AE02"), set(20, "AE03"), set(21, "AE04"), set(22, "AE06"), set(23, "AE05");
    set(24, "AE12"), set(25, "AE09"), set(26, "AE07"), set(27, "AE11"), set(28, "AE08"), set(29, "AE10");
    set(30, "AD12"), set(31, "AD09"), set(32, "AD07"), set(33, "AD11"), set(34, "AD08"), set(35, "AD10");
    set(36, "RTRN"), set(37, "AC09"), set(38, "AC07"), set(39, "AC11"), set(40, "AC08"), set(41, "AC10");
    set(42, "BKSL"), set(43, "AB08"), set(44, "AB10"), set(45, "AB06"), set(46, "AB07"), set(47, "AB09");
    set(48, "TAB"), set(49, "SPCE"), set(51, "BKSP"), set(53, "ESC");
    // Modifiers: Command is the Super (Windows) key, Option the Alt key.
    set(54, "RWIN"), set(55, "LWIN"), set(56, "LFSH"), set(57, "CAPS"), set(58, "LALT"), set(59, "LCTL");
    set(60, "RTSH"), set(61, "RALT"), set(62, "RCTL");
    // The function key has no X key; transport code 36 (Insert) and the
    // keypad's 0 as Insert arrive on it, so it is the Insert key here.
    set(63, "INS");
    // Keypad.
    set(65, "KPDL"), set(67, "KPMU"), set(69, "KPAD"), set(71, "NMLK"), set(75, "KPDV"), set(76, "KPEN");
    set(78, "KPSU"), set(81, "KPEQ"), set(82, "KP0"), set(83, "KP1"), set(84, "KP2"), set(85, "KP3");
    set(86, "KP4"), set(87, "KP5"), set(88, "KP6"), set(89, "KP7"), set(91, "KP8"), set(92, "KP9");
    set(95, "JPCM");
    // Volume.
    set(72, "VOL+"), set(73, "VOL-"), set(74, "MUTE");
    // Function keys.
    set(122, "FK01"), set(120, "FK02"), set(99, "FK03"), set(118, "FK04"), set(96, "FK05"), set(97, "FK06");
    set(98, "FK07"), set(100, "FK08"), set(101, "FK09"), set(109, "FK10"), set(103, "FK11"), set(111, "FK12");
    set(105, "FK13"), set(107, "FK14"), set(113, "FK15"), set(106, "FK16"), set(64, "FK17"), set(79, "FK18");
    set(80, "FK19"), set(90, "FK20");
    // Japanese keys.
    set(93, "AE13"), set(94, "AB11"), set(102, "MUHE"), set(104, "HENK");
    // Navigation; Help sits where PC keyboards have Insert.
    set(110, "COMP"), set(114, "INS"), set(115, "HOME"), set(116, "PGUP"), set(117, "DELE"), set(119, "END");
    set(121, "PGDN"), set(123, "LEFT"), set(124, "RGHT"), set(125, "DOWN"), set(126, "UP");
    return names;
}();

} // namespace

const char* QVXKbKeyName(CQVXKbScanCode scanCode, bool isoKeyboard)
{
    if (scanCode.Value() == 50)
        return isoKeyboard ? "LSGT" : "TLDE";
    return scanCode.Value() < kKeyNames.size() ? kKeyNames[scanCode.Value()] : nullptr;
}

bool QVXKbIsIsoModel(std::string_view model)
{
    return model == "pc105";
}
