// The touch-service address and token as the agent hands them over: the
// input up to its first NUL is the address, the rest the token. A link that
// is made must name the device-link path and keep the address's scheme.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "quiet_log.h"
#include "unattended-ui-controller/device_link.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::installQuietLogManager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const input(reinterpret_cast<char const*>(data), size);
    const auto nul = input.find('\0');
    const std::string url(input.substr(0, nul));
    const std::string token(nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1));
    const auto link = corvale::unattended::makeDeviceLink(url, token);
    if (auto const* made = std::get_if<std::string>(&link)) {
        if (made->find("api/v1/deviceLink?deviceTouchToken=") == std::string::npos)
            std::abort();
        if (made->substr(0, made->find(':')) != url.substr(0, url.find(':')))
            std::abort();
    }
    return 0;
}
