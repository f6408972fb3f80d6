// One reply text of the session REST calls, read as each of their records.
// What reads as a record must write back to a text that reads as the same
// record.

#include <cstddef>
#include <cstdint>
#include <string>

#include "service/session/session_api_records.h"
#include "quiet_log.h"
#include "record_round_trip.h"

// A process logger without sinks: rejected texts cost what they cost there.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::installQuietLogManager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string const text(reinterpret_cast<char const*>(data), size);
    fuzzing::readAndWriteBack<common::quenlocommands::SessionBackendHostAddress>(text);
    fuzzing::readAndWriteBack<common::quenlocommands::NewVersion>(text);
    fuzzing::readAndWriteBack<common::legacycommands::DownloadApplet>(text);
    return 0;
}
