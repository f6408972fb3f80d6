#pragma once
// The root of every message the applet sends: the only place where an
// AppletToBackend::Message is written and finished.

#include "protocol/flatbuffers_io.h"
#include "protocol/schema/backend_channel_generated.h"

namespace corvale::service::messagecomposer {

// Wraps the payload table as the root's union (the type left out when NONE,
// the value when null), finishes the buffer without identifier and copies it
// out.
template <class T>
protocol::ByteBuffer ComposeMessage(flatbuffers::FlatBufferBuilder& builder,
                                    KinloProtocol::Channels::AppletToBackend::Payload const& payloadType,
                                    flatbuffers::Offset<T>& payload)
{
    auto const root = KinloProtocol::Channels::AppletToBackend::CreateMessage(builder, payloadType, payload.Union());
    return protocol::finish(builder, root);
}

} // namespace corvale::service::messagecomposer
