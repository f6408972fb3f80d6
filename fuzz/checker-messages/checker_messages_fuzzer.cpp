// One text between the agent and its network-checker child, read as each
// side reads it: the agent the checker's results, the checker the agent's
// requests. What reads as a message must write back to a text that reads as
// the same message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "interprocess/networkchecker/network_checker_messages.h"
#include "quiet_log.h"

namespace {

template <class Message>
void readAndWriteBack(std::string const& text)
{
    auto const message = Message::FromString(text);
    if (!message.isValid())
        return;
    auto const written = message.ToString();
    if (written.empty())
        return; // a number the writer refuses (NaN, infinity)
    auto const again = Message::FromString(written);
    if (!again.isValid() || again.ToString() != written)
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
    const std::string text(reinterpret_cast<char const*>(data), size);
    readAndWriteBack<corvale::networkchecker::CheckerToAgentMessage>(text);
    readAndWriteBack<corvale::networkchecker::AgentToCheckerMessage>(text);
    return 0;
}
