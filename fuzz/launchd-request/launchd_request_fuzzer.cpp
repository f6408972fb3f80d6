// One line on the job runner's control socket, which every local user can
// reach, read as a request and as a reply. What reads must write back to a
// line that reads the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "launchd/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const line(reinterpret_cast<char const*>(data), size);
    if (auto const request = launchd::decodeRequest(line)) {
        auto const again = launchd::decodeRequest(launchd::encode(*request));
        if (!again || again->command != request->command || again->domain != request->domain
            || again->label != request->label || !(again->job == request->job))
            std::abort();
    }
    if (auto const reply = launchd::decodeReply(line)) {
        auto const again = launchd::decodeReply(launchd::encode(*reply));
        if (!again || again->code != reply->code || again->message != reply->message)
            std::abort();
    }
    return 0;
}
