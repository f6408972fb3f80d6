#pragma once
// The conversions of AbstractIpcMessage. Include only in the one .cpp file
// that instantiates the envelope of a variant:
//
//   template class interprocess::AbstractIpcMessage<MyVariant>;

#include "common/logging/ilogger.h"
#include "interprocess/messages/abstract_ipc_message.h"
#include "persistence/json_persistence.h"

namespace interprocess {

template <class V>
void AbstractIpcMessage<V>::destroy(Message const* message)
{
    delete message;
}

template <class V>
AbstractIpcMessage<V> AbstractIpcMessage<V>::FromString(std::string const& text)
{
    AbstractIpcMessage envelope;
    auto* message = new Message;
    envelope.message_.reset(message, &destroy);
    if (persistence::json_deserialize(text, *message))
        return envelope;
    common::ILogger::create("AbstractIpcMessage::FromString")->error("Malformed json");
    return {};
}

template <class V>
std::string AbstractIpcMessage<V>::ToString() const
{
    std::string text;
    if (message_)
        persistence::json_serialize(*message_, text); // the text stays empty on failure
    return text;
}

} // namespace interprocess
