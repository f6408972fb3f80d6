#pragma once
// The envelope of one interprocess message.
//
// An envelope holds one record of the variant V, or nothing (invalid). Its
// text is one JSON object whose only member "message" holds the record's
// members followed by "$", the record's type name:
//
//   {"message":{"decline":false,"timeout":true,"$":"RemoteControlPermissionResponse"}}
//   {"message":{"$":"StopRemoteControl"}}
//
// A receiver makes one envelope per received text and acts on it only when it
// is valid and holds the record it handles:
//
//   auto envelope = IpcMessage::FromString(text);
//   if (auto const* quit = envelope.get<QuitRequest>())
//       onQuitRequest(*quit);
//
// An envelope is a value: copies compare and behave as independent values. As
// the record is never changed after construction, copies share it. The
// conversions and the record's destruction are defined in
// abstract_ipc_message_impl.h and instantiated once per variant in a .cpp file
// of its own (extern template below the variant's declaration): the big
// variant's copy, move, visit and destruction are compiled there only.

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "persistence/persist.h"

namespace interprocess {

template <class V, class R>
inline constexpr bool isAlternativeOf = false;
template <class... Alternatives, class R>
inline constexpr bool isAlternativeOf<std::variant<Alternatives...>, R> = (std::is_same_v<R, Alternatives> || ...);

template <class V>
class AbstractIpcMessage {
public:
    // The envelope's one member, the only member of the system that a text
    // must carry.
    struct Message {
        Message() = default;
        template <class R>
        Message(std::in_place_type_t<R> type, R const& record) : message(type, record)
        {
        }

        V message;

        template <class Archive>
        void Persist(Archive& archive)
        {
            archive & persistence::required_member("message", message);
        }
    };

    // An invalid envelope.
    AbstractIpcMessage() = default;
    // A valid envelope holding a copy of the record.
    template <class R>
        requires isAlternativeOf<V, R>
    AbstractIpcMessage(R const& record) : message_(new Message(std::in_place_type<R>, record), &destroy)
    {
    }

    // The envelope read from `text`; invalid (and "Malformed json" logged)
    // when the text is not a message of V.
    static AbstractIpcMessage FromString(std::string const& text);
    // The envelope's text; empty when the envelope is invalid or its record
    // cannot be written (a NaN or infinite number).
    std::string ToString() const;

    bool isValid() const { return message_ != nullptr; }
    // The held variant; null when invalid.
    V const* message() const { return message_ ? &message_->message : nullptr; }
    // The held record when the envelope is valid and holds an R; else null.
    template <class R>
        requires isAlternativeOf<V, R>
    R const* get() const
    {
        return message_ ? std::get_if<R>(&message_->message) : nullptr;
    }

private:
    static void destroy(Message const* message);

    std::shared_ptr<const Message> message_;
};

} // namespace interprocess
