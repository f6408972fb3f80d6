/*
 * Converts one console-to-applet message into a JSON array for event playback: the event's own
 * object, named by its payload type, followed by a shortcut object when the keyboard shortcuts
 * recognise the input. Builder dispatches on the payload type, and each handler fills the object
 * that start appends, optionally masking typed text and skipping mouse moves. The outcome is
 * reported through MessageObjectSerializedStatus, and messageObjectToJson returns objects only
 * when the status ends as Serialized.
 */
#include "rc/trailer/event_json.h"

#include <string>
#include <string_view>
#include <utility>

#include <QChar>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "protocol/schema/data_channel_generated.h"
#include "protocol/wire.h"

namespace rc {
namespace {

namespace ConsoleToApplet = KinloProtocol::Channels::ConsoleToApplet;
namespace KeyboardEvents = KinloProtocol::RemoteControl::KeyboardEvents;

// 8- and 16-bit fields are sign-extended to 32 bits and written unsigned.
std::uint32_t widened(std::int32_t value)
{
    // Bitwise reinterpretation; for example -1 becomes 4294967295.
    return static_cast<std::uint32_t>(value);
}
std::uint32_t widened8(std::uint8_t value)
{
    // For example, 200 reads as -56 and is written as 4294967240, while 5 stays 5.
    return widened(static_cast<std::int8_t>(value));
}

std::string text(flatbuffers::String const* field)
{
    return std::string(protocol::textOrEmpty(field));
}

// Appends the object of `shortcut` when there is one.
void appendShortcut(boost::json::array& objects, IKeyboardShortcuts::Shortcut const* shortcut)
{
    if (shortcut)
        objects.push_back(keyboardShortcutToJson(shortcut));
}

// Holds the conversion options and collects the output of one message; each handler sets status.
struct Builder {
    ConsoleToApplet::Message const& message;
    // May be null, in which case no shortcut objects are added.
    IKeyboardShortcuts* shortcuts;
    bool filterMouseMoves;
    bool maskKeys;
    boost::json::array objects;
    MessageObjectSerializedStatus status = MessageObjectSerializedStatus::Unset;

    void build()
    {
        // A payload type not listed here yields no objects and the NoEventObject status.
        switch (message.content_type()) {
        case ConsoleToApplet::Payload_KinloProtocol_RemoteControl_MouseEvents_MouseEvent:
            return mouse(message.content_as_KinloProtocol_RemoteControl_MouseEvents_MouseEvent());
        case ConsoleToApplet::Payload_KinloProtocol_RemoteControl_KeyboardEvents_CharacterEvent:
            return character(message.content_as_KinloProtocol_RemoteControl_KeyboardEvents_CharacterEvent());
        case ConsoleToApplet::Payload_KinloProtocol_RemoteControl_KeyboardEvents_VirtualKeyEvent:
            return virtualKey(message.content_as_KinloProtocol_RemoteControl_KeyboardEvents_VirtualKeyEvent());
        case ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteCommands_SelectMonitor:
            return selectMonitor(message.content_as_KinloProtocol_RemoteControl_RemoteCommands_SelectMonitor());
        case ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteCommands_SendSpecialKeystroke:
            return specialKeystroke(
                message.content_as_KinloProtocol_RemoteControl_RemoteCommands_SendSpecialKeystroke());
        case ConsoleToApplet::Payload_KinloProtocol_RemoteControl_AndroidNavigationKeyEvents_AndroidNavigationKeyEvent:
            return androidKey(
                message
                    .content_as_KinloProtocol_RemoteControl_AndroidNavigationKeyEvents_AndroidNavigationKeyEvent());
        case ConsoleToApplet::Payload_KinloProtocol_RemoteControl_KeyboardEvents_NativeKeyHookEvent:
            return nativeKey(message.content_as_KinloProtocol_RemoteControl_KeyboardEvents_NativeKeyHookEvent());
        case ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteCommands_AnnotateNextFrame:
            return annotation(message.content_as_KinloProtocol_RemoteControl_RemoteCommands_AnnotateNextFrame());
        case ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteCommands_SetActiveMonitors:
            return activeMonitors(message.content_as_KinloProtocol_RemoteControl_RemoteCommands_SetActiveMonitors());
        default:
            status = MessageObjectSerializedStatus::NoEventObject;
        }
    }

    // The event's object with "name" first; null (and the status set) when
    // the payload table is missing.
    boost::json::object* start(void const* payload, std::string_view name)
    {
        if (!payload) {
            status = MessageObjectSerializedStatus::NoEventObject;
            return nullptr;
        }
        // The returned pointer refers into objects and can be moved by the next push, so handlers
        // write every field before appending a shortcut.
        auto& object = objects.emplace_back(boost::json::object()).as_object();
        object["name"] = name;
        status = MessageObjectSerializedStatus::Serialized;
        return &object;
    }

    void mouse(KinloProtocol::RemoteControl::MouseEvents::MouseEvent const* event)
    {
        // A mouse event needs its position as well as its table.
        if (!event || !event->position()) {
            status = MessageObjectSerializedStatus::NoEventObject;
            return;
        }
        // When filtering is on, type 0 is dropped without adding anything to objects.
        if (filterMouseMoves && event->type() == 0) {
            status = MessageObjectSerializedStatus::MouseMoveFiltered;
            return;
        }
        // start cannot return null here because event was checked above.
        auto& object = *start(event, "MouseEvent");
        object["type"] = widened8(event->type());
        object["position"] = {{"x", static_cast<double>(event->position()->x())},
                              {"y", static_cast<double>(event->position()->y())}};
        object["delta"] = event->delta();
    }

    void character(KeyboardEvents::CharacterEvent const* event)
    {
        auto* object = start(event, "CharacterEvent");
        if (!object)
            return;
        // The real text still drives the shortcut lookup even when the object gets an empty
        // string.
        std::string const typed = text(event->utf8char());
        (*object)["utf8char"] = maskKeys ? std::string() : typed;
        if (shortcuts)
            appendShortcut(objects, shortcuts->characterEvent(typed));
    }

    void virtualKey(KeyboardEvents::VirtualKeyEvent const* event)
    {
        auto* object = start(event, "VirtualKeyEvent");
        if (!object)
            return;
        // Masking zeroes the key unless allowedKeyEvenIfFiltered accepts it. The shortcut lookup
        // uses the unmasked key and whether the type is 0.
        std::uint32_t const key = widened(event->key());
        (*object)["type"] = widened8(event->type());
        (*object)["key"] = maskKeys && !allowedKeyEvenIfFiltered(event->key()) ? 0u : key;
        if (shortcuts)
            appendShortcut(objects, shortcuts->keyboardEvent(key, event->type() == 0));
    }

    void selectMonitor(KinloProtocol::RemoteControl::RemoteCommands::SelectMonitor const* command)
    {
        // The id is written as a signed 32-bit number.
        if (auto* object = start(command, "SelectMonitor"))
            (*object)["id"] = static_cast<std::int32_t>(command->id());
    }

    void specialKeystroke(KinloProtocol::RemoteControl::RemoteCommands::SendSpecialKeystroke const* command)
    {
        auto* object = start(command, "SendSpecialKeystroke");
        if (!object)
            return;
        (*object)["keystroke"] = widened8(command->keystroke());
        // Only keystroke 0 is looked up, as the ctrl-alt-del shortcut.
        if (shortcuts && command->keystroke() == 0)
            appendShortcut(objects, shortcuts->ctrlAltDelEvent());
    }

    void androidKey(KinloProtocol::RemoteControl::AndroidNavigationKeyEvents::AndroidNavigationKeyEvent const* event)
    {
        if (auto* object = start(event, "AndroidNavigationKeyEvent")) {
            (*object)["actionType"] = widened8(event->actionType());
            (*object)["androidNavigationKey"] = widened8(event->androidNavigationKey());
        }
    }

    void nativeKey(KeyboardEvents::NativeKeyHookEvent const* event)
    {
        auto* object = start(event, "NativeKeyHookEvent");
        if (!object)
            return;
        // Only printable characters are zeroed; action, key and modifier are written as received.
        bool const masked = maskKeys && QChar::isPrint(event->character());
        (*object)["action"] = event->action();
        (*object)["key"] = event->key();
        (*object)["character"] = masked ? 0u : event->character();
        (*object)["modifier"] = event->modifier();
        if (shortcuts)
            appendShortcut(objects, shortcuts->nativeKeyHookKeyEvent(event->action(), event->key(),
                                                                     event->character(), event->modifier()));
    }

    void annotation(KinloProtocol::RemoteControl::RemoteCommands::AnnotateNextFrame const* command)
    {
        if (auto* object = start(command, "AnnotateNextFrame"))
            (*object)["annotation"] = text(command->annotation());
    }

    void activeMonitors(KinloProtocol::RemoteControl::RemoteCommands::SetActiveMonitors const* command)
    {
        auto* object = start(command, "SetActiveMonitors");
        if (!object)
            return;
        boost::json::array ids;
        // A missing list yields an empty monitorIds array rather than no field.
        if (auto const* list = command->monitorIds()) {
            for (std::uint32_t id : *list)
                ids.push_back(id);
        }
        (*object)["monitorIds"] = std::move(ids);
    }
};

} // namespace

boost::json::array messageObjectToJson(ConsoleToApplet::Message const* message, IKeyboardShortcuts* shortcuts,
                                       bool filterMouseMoves, bool maskKeys, MessageObjectSerializedStatus& status)
{
    // Reset first so the caller never sees a status left from an earlier call.
    status = MessageObjectSerializedStatus::Unset;
    if (!message) {
        status = MessageObjectSerializedStatus::NoMessage;
        return {};
    }
    Builder builder{*message, shortcuts, filterMouseMoves, maskKeys, {}};
    builder.build();
    status = builder.status;
    // Any status other than Serialized returns an empty array.
    if (status != MessageObjectSerializedStatus::Serialized)
        return {};
    return std::move(builder.objects);
}

boost::json::object keyboardShortcutToJson(IKeyboardShortcuts::Shortcut const* shortcut)
{
    // A null shortcut gives an empty object.
    if (!shortcut)
        return {};
    return {{"name", "Shortcut"}, {"keys", shortcut->keys}, {"description", shortcut->description}};
}

bool allowedKeyEvenIfFiltered(KeyboardEvents::VirtualKey key)
{
    // The transport codes of keys that type text: letters, digits,
    // punctuation, space and the numeric keypad.
    static constexpr std::pair<int, int> textKeys[] = {
        {23, 34}, {39, 42}, {44, 55}, {60, 63}, {65, 79}, {81, 91}, {94, 96}, {109, 110},
    };
    int const code = key;
    // Keys inside any inclusive range count as text and return false, so masking zeroes them; for
    // example code 30 falls in 23 to 34 and is masked, while 35 is kept.
    for (auto const& [first, last] : textKeys) {
        if (code >= first && code <= last)
            return false;
    }
    return true;
}

} // namespace rc
