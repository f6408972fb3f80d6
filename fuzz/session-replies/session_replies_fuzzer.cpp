// One reply text of the session REST calls, read as each of their records.
// What reads as a record must write back to a text that reads as the same
// record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "persistence/json_persistence.h"
#include "service/session/session_api_records.h"
#include "quiet_log.h"

namespace {

template <class Record>
void readAndWriteBack(std::string const& text)
{
    Record record;
    if (!persistence::json_deserialize(text, record))
        return;
    std::string written;
    if (!persistence::json_serialize(record, written))
        std::abort(); // a record of texts always writes
    Record again;
    std::string rewritten;
    if (!persistence::json_deserialize(written, again) || !persistence::json_serialize(again, rewritten) ||
        rewritten != written)
        std::abort();
}

} // namespace

// A process logger without sinks: rejected texts cost what they cost there.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::installQuietLogManager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string const text(reinterpret_cast<char const*>(data), size);
    readAndWriteBack<common::quenlocommands::SessionBackendHostAddress>(text);
    readAndWriteBack<common::quenlocommands::NewVersion>(text);
    readAndWriteBack<common::legacycommands::DownloadApplet>(text);
    return 0;
}
