/*
 * Gives the tests short aliases for the generated protocol namespaces. Its helpers wrap an already
 * built union value in a finished backend or console root and return the bytes from finish. A
 * value is always built first in the builder, and the wrapping helper writes the root last.
 * RecordingMetrics keeps every record in call order for later inspection. invalidMessageOrigin
 * reduces that state to the origin of a single dropped-message record.
 */
#pragma once
// Building test messages with the generated builders, and a metrics collector
// that keeps what it is given.

#include <string>
#include <vector>

#include "common/metrics/metrics_collector.h"
#include "protocol/flatbuffers_io.h"
#include "protocol/schema/backend_channel_generated.h"
#include "protocol/schema/data_channel_generated.h"

namespace protocol::test {

using Builder = flatbuffers::FlatBufferBuilder;
using Value = flatbuffers::Offset<void>;

namespace AppletToBackend = KinloProtocol::Channels::AppletToBackend;
namespace AppletToConsole = KinloProtocol::Channels::AppletToConsole;
namespace BackendToApplet = KinloProtocol::Channels::BackendToApplet;
namespace ConsoleToApplet = KinloProtocol::Channels::ConsoleToApplet;
namespace CustomerCommands = KinloProtocol::Customer::CustomerCommands;
namespace CustomerEvents = KinloProtocol::Customer::CustomerEvents;
namespace FileBrowserCommands = KinloProtocol::FileTransfer::FileBrowserCommands;
namespace FileBrowserResponses = KinloProtocol::FileTransfer::FileBrowserResponses;
namespace FileTransferEvents = KinloProtocol::FileTransfer::FileTransferEvents;
namespace Features = KinloProtocol::Session::Features;
namespace MediaSessionEvents = KinloProtocol::Session::MediaSessionEvents;
namespace RemoteAccessCommands = KinloProtocol::Session::RemoteAccessCommands;
namespace RemoteAccessEvents = KinloProtocol::Session::RemoteAccessEvents;
namespace SessionCommands = KinloProtocol::Session::SessionCommands;
namespace SessionEvents = KinloProtocol::Session::SessionEvents;
namespace StreamSettings = KinloProtocol::Session::StreamSettings;
namespace StreamSettingsEvents = KinloProtocol::Session::StreamSettingsEvents;
namespace KeyboardEvents = KinloProtocol::RemoteControl::KeyboardEvents;
namespace MouseEvents = KinloProtocol::RemoteControl::MouseEvents;
namespace RemoteAudio = KinloProtocol::RemoteControl::RemoteAudio;
namespace RemoteCommands = KinloProtocol::RemoteControl::RemoteCommands;
namespace RemoteEvents = KinloProtocol::RemoteControl::RemoteEvents;

// A table without fields, to stand as any union member.
inline Value emptyTable(Builder& builder)
{
    // StartTable followed by EndTable with nothing added. In verification, members with a required
    // field reject this table and the others accept it.
    return Value(builder.EndTable(builder.StartTable()));
}

inline ByteBuffer backendMessage(Builder& builder, BackendToApplet::Payload type, Value value)
{
    // value must already be built in this builder. The root is written last and finished into a
    // byte buffer.
    return finish(builder, BackendToApplet::CreateMessage(builder, type, value));
}

inline Value sessionEvent(Builder& builder, SessionEvents::SessionEvent type, Value value, char const* id = "event-1",
                          std::int64_t time = 0)
{
    // The text field is written as an empty string, not left out, because verification rejects a
    // session event whose text is absent. time defaults to 0.
    return SessionEvents::CreateSessionEventPayloadDirect(builder, id, time, "", type, value).Union();
}

inline ByteBuffer consoleMessage(Builder& builder, ConsoleToApplet::Payload type, Value value)
{
    // Same order as backendMessage: the content value first, then the console root.
    return finish(builder, ConsoleToApplet::CreateMessage(builder, type, value));
}

class RecordingMetrics final : public common::metrics::IMetricsCollector {
public:
    // Both add methods append in call order, and flush keeps everything, so tests read the vectors
    // after the code under test has run.
    void addRecord(common::metrics::Record&& record) override { records.push_back(std::move(record)); }
    void addErrorRecord(common::metrics::Record&& record) override { errorRecords.push_back(std::move(record)); }
    void flush() override {}

    std::vector<common::metrics::Record> records;
    std::vector<common::metrics::Record> errorRecords;
};

// The one error record a dropped message leaves: its origin, or "" when the
// collector holds anything else.
inline std::string invalidMessageOrigin(RecordingMetrics const& metrics)
{
    // Returns empty unless the collector holds no plain record and exactly one error record,
    // tagged health-invalid-message and carrying exactly one value.
    if (!metrics.records.empty() || metrics.errorRecords.size() != 1 ||
        metrics.errorRecords[0].tag != "health-invalid-message" || metrics.errorRecords[0].values.size() != 1) {
        return "";
    }
    auto const* origin = std::get_if<std::string>(&metrics.errorRecords[0].values.begin()->second);
    // That value must be keyed origin and hold a string. For example, origin mapped to console
    // gives console; any other key, or a non-string value, gives empty.
    return origin != nullptr && metrics.errorRecords[0].values.begin()->first == "origin" ? *origin : "";
}

} // namespace protocol::test
