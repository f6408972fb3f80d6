// One interprocess message text, as a peer process sends it. What reads as a
// message must write back to a text that reads as the same message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "interprocess/messages/ipcmessages.h"
#include "quiet_log.h"

using interprocess::ipcmessages::IpcMessage;

// A process logger without sinks: rejected texts cost what they cost there.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::installQuietLogManager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto const envelope = IpcMessage::FromString(std::string(reinterpret_cast<char const*>(data), size));
    if (!envelope.isValid())
        return 0;
    auto const text = envelope.ToString();
    if (text.empty())
        return 0; // a number the writer refuses (NaN, infinity)
    auto const again = IpcMessage::FromString(text);
    if (!again.isValid() || again.ToString() != text)
        std::abort();
    return 0;
}
