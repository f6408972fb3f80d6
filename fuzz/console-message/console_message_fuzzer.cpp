// One data-channel text from the technician's console. The input is read
// twice: as the message bytes the text carries (so the fuzzer can shape the
// FlatBuffers structure), and as the text itself (invalid base64 included).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/metrics/metrics_collector.h"
#include "protocol/data_channel.h"
#include "protocol/schema/data_channel_generated.h"
#include "quiet_log.h"

namespace {

class NullMetrics final : public common::metrics::IMetricsCollector {
public:
    void addRecord(common::metrics::Record&&) override {}
    void addErrorRecord(common::metrics::Record&&) override {}
    void flush() override {}
};

void readInFull(std::string_view text)
{
    NullMetrics metrics;
    auto const read = protocol::readConsoleMessage(text, metrics);
    if (!read) {
        return;
    }
    // Every field of every table, through the object API.
    std::unique_ptr<KinloProtocol::Channels::ConsoleToApplet::MessageT> const unpacked(read->message().UnPack());
    (void)protocol::requestedMonitorIds(read->message());
}

} // namespace

// A process logger without sinks, as in a process whose logging is set up:
// the lines that rejected texts cause cost what they cost there.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::installQuietLogManager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    readInFull(protocol::toDataChannelText({data, size}));
    readInFull({reinterpret_cast<char const*>(data), size});
    return 0;
}
