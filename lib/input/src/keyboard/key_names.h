#pragma once
// Where a scan code's key sits on an X keyboard: its XKB key name.

#include <string_view>

#include "input/keyboard/scan_code.h"

// The XKB name of the key at the scan code's place ("AC01" for 0); null for
// codes no X keyboard has a key for. `isoKeyboard` decides 50: the key right
// of the left Shift (LSGT) on ISO keyboards, else the key left of 1 (TLDE).
const char* QVXKbKeyName(CQVXKbScanCode scanCode, bool isoKeyboard);

// Whether an XKB keyboard model is an ISO one (a key between the left Shift
// and Z).
bool QVXKbIsIsoModel(std::string_view model);
