/*
 * Builds console-to-applet messages the way the console does. Each helper returns the payload kind
 * together with a lambda that writes the payload into a FlatBuffers builder. bytes() wraps that
 * payload in a Message, and read() maps the finished bytes back to a Message for checking.
 */
#pragma once
// The technician console's data-channel messages, built with the generated
// builders as the console builds them.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocol/flatbuffers_io.h"
#include "protocol/schema/data_channel_generated.h"

namespace rc::test {

namespace ConsoleToApplet = KinloProtocol::Channels::ConsoleToApplet;
namespace KeyboardEvents = KinloProtocol::RemoteControl::KeyboardEvents;
namespace MouseEvents = KinloProtocol::RemoteControl::MouseEvents;
namespace RemoteCommands = KinloProtocol::RemoteControl::RemoteCommands;
namespace AndroidKeys = KinloProtocol::RemoteControl::AndroidNavigationKeyEvents;

using Builder = flatbuffers::FlatBufferBuilder;
using Payload = std::function<flatbuffers::Offset<void>(Builder&)>;

// One finished message of the payload `type`.
struct ConsoleMessage {
    ConsoleToApplet::Payload type;
    Payload payload;

    // Uses a fresh builder on each call, so the same message can be serialized many times. The
    // payload is written before CreateMessage because FlatBuffers needs child objects finished
    // before the table that points to them.
    protocol::ByteBuffer bytes() const
    {
        auto builder = protocol::makeBuilder();
        auto const content = payload(builder);
        return protocol::finish(builder, ConsoleToApplet::CreateMessage(builder, type, content));
    }
};

inline ConsoleMessage mouse(std::uint8_t type, float x, float y, std::int32_t delta = 0)
{
    return {ConsoleToApplet::Payload_KinloProtocol_RemoteControl_MouseEvents_MouseEvent, [=](Builder& builder) {
                // The point is built first for the same reason: it must exist before the mouse
                // event that refers to it.
                auto const position = MouseEvents::CreatePoint(builder, x, y);
                return MouseEvents::CreateMouseEvent(builder, type, position, delta).Union();
            }};
}

inline ConsoleMessage character(std::string text)
{
    // text is copied into the lambda, so its c_str stays valid whenever the payload is built.
    return {ConsoleToApplet::Payload_KinloProtocol_RemoteControl_KeyboardEvents_CharacterEvent,
            [=](Builder& builder) { return KeyboardEvents::CreateCharacterEventDirect(builder, text.c_str()).Union(); }};
}

inline ConsoleMessage virtualKey(std::uint8_t type, std::int16_t key)
{
    return {ConsoleToApplet::Payload_KinloProtocol_RemoteControl_KeyboardEvents_VirtualKeyEvent,
            [=](Builder& builder) {
                // The key number is cast into the enum as is, with no check that it names a key.
                return KeyboardEvents::CreateVirtualKeyEvent(builder, type, static_cast<KeyboardEvents::VirtualKey>(key))
                    .Union();
            }};
}

inline ConsoleMessage selectMonitor(std::uint32_t id)
{
    return {ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteCommands_SelectMonitor,
            [=](Builder& builder) { return RemoteCommands::CreateSelectMonitor(builder, id).Union(); }};
}

inline ConsoleMessage specialKeystroke(std::uint8_t keystroke)
{
    return {ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteCommands_SendSpecialKeystroke,
            [=](Builder& builder) { return RemoteCommands::CreateSendSpecialKeystroke(builder, keystroke).Union(); }};
}

inline ConsoleMessage androidKey(std::uint8_t actionType, std::uint8_t key)
{
    return {ConsoleToApplet::Payload_KinloProtocol_RemoteControl_AndroidNavigationKeyEvents_AndroidNavigationKeyEvent,
            [=](Builder& builder) { return AndroidKeys::CreateAndroidNavigationKeyEvent(builder, actionType, key).Union(); }};
}

inline ConsoleMessage nativeKey(std::uint32_t action, std::uint32_t key, std::uint32_t character,
                                std::uint32_t modifier)
{
    return {ConsoleToApplet::Payload_KinloProtocol_RemoteControl_KeyboardEvents_NativeKeyHookEvent,
            [=](Builder& builder) {
                return KeyboardEvents::CreateNativeKeyHookEvent(builder, action, key, character, modifier).Union();
            }};
}

inline ConsoleMessage annotation(std::string text)
{
    return {ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteCommands_AnnotateNextFrame,
            [=](Builder& builder) { return RemoteCommands::CreateAnnotateNextFrameDirect(builder, text.c_str()).Union(); }};
}

// Without `ids` the list is left out.
inline ConsoleMessage activeMonitors(std::vector<std::uint32_t> const* ids)
{
    // The list is copied now, so the caller's vector need not outlive the message.
    std::vector<std::uint32_t> copy = ids ? *ids : std::vector<std::uint32_t>();
    bool const present = ids != nullptr;
    return {ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteCommands_SetActiveMonitors,
            [=](Builder& builder) {
                // A null vector leaves the field out, which differs from an empty list:
                // activeMonitors(nullptr) has no list, while activeMonitors(&empty) has one with
                // no ids.
                return RemoteCommands::CreateSetActiveMonitorsDirect(builder, present ? &copy : nullptr).Union();
            }};
}

// A payload kind whose table has no fields.
inline ConsoleMessage emptyPayload(ConsoleToApplet::Payload type)
{
    // Starting and ending a table with nothing between yields an empty table that stands for any
    // payload type.
    return {type, [](Builder& builder) { return flatbuffers::Offset<void>(builder.EndTable(builder.StartTable())); }};
}

// The message read in place from `bytes`, which must outlive it.
inline ConsoleToApplet::Message const* read(protocol::ByteBuffer const& bytes)
{
    // GetRoot does not verify the buffer; it only reads the root offset.
    return flatbuffers::GetRoot<ConsoleToApplet::Message>(bytes.data());
}

} // namespace rc::test
