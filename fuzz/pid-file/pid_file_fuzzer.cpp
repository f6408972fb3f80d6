// The text of the job runner's pid file, as a root agent reads it to learn
// whether launchd started it: a process id comes only from a first line of
// nothing but decimal digits, and it is that line's number.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "osapi/launch_origin.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<char const*>(data), size);
    const pid_t pid = osapi::pidFileProcessId(text);
    if (pid < 0)
        std::abort();
    if (pid == 0)
        return 0;
    const std::string_view line = text.substr(0, text.find_first_of("\r\n"));
    if (line.empty() || line.find_first_not_of("0123456789") != std::string_view::npos)
        std::abort();
    if (std::to_string(pid) != line.substr(std::min(line.find_first_not_of('0'), line.size())))
        std::abort();
    return 0;
}
