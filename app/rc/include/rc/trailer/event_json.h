#pragma once
// The JSON form of the technician's input events, as the frame trailer
// carries them (see transformer_latch.h for the trailer itself).
//
// Each data-channel message that is an input event or a screen command
// becomes one JSON object whose first member is "name", followed by the
// event's fields; a keyboard shortcut the event completes adds a second
// object {"name":"Shortcut","keys":...,"description":...}. Numbers from 8-
// and 16-bit fields are sign-extended and written as unsigned 32-bit values,
// so an 8-bit -1 reads 4294967295. Floats are written as Boost.JSON writes
// doubles (0.5 as 5E-1).
//
// Masking hides what the technician typed: virtual keys that produce text
// are written as 0, printable native-hook characters as 0 and a typed
// character as "". The shortcut matcher always sees the real values.

#include <cstdint>

#include <boost/json/fwd.hpp>

#include "rc/shortcuts/keyboard_shortcuts.h"

namespace KinloProtocol::Channels::ConsoleToApplet {
struct Message;
}
namespace KinloProtocol::RemoteControl::KeyboardEvents {
enum VirtualKey : std::int16_t;
}

namespace rc {

enum class MessageObjectSerializedStatus : int {
    Unset = 0,
    Serialized = 1,        // objects were produced
    NoMessage = 2,         // the message was null
    NoEventObject = 3,     // the kind has no event object, or its payload is missing
    MouseMoveFiltered = 4, // a mouse move dropped by the filter
};

// The JSON objects of one message, in trailer order (empty unless `status`
// becomes Serialized). `shortcuts` may be null: no shortcut objects then.
boost::json::array messageObjectToJson(KinloProtocol::Channels::ConsoleToApplet::Message const* message,
                                       IKeyboardShortcuts* shortcuts, bool filterMouseMoves, bool maskKeys,
                                       MessageObjectSerializedStatus& status);

// {"name":"Shortcut","keys":...,"description":...}; an empty object for null.
boost::json::object keyboardShortcutToJson(IKeyboardShortcuts::Shortcut const* shortcut);

// Whether a virtual key (the console's transport key code) may be written
// unmasked: true for keys that produce no text (modifiers, function and
// navigation keys), false for letters, digits, punctuation and the keypad.
bool allowedKeyEvenIfFiltered(KinloProtocol::RemoteControl::KeyboardEvents::VirtualKey key);

} // namespace rc
