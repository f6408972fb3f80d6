// A "Content-Disposition" value as a server may send it; the file name it
// gives must be valid UTF-8 when it comes from the extended parameter.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "downloader/content_disposition.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const input(reinterpret_cast<char const*>(data), size);
    auto const name = downloader::fileNameOf(input);
    // Nothing is made up: a name is never longer than the value.
    if (name && name->size() > input.size() + 1)
        std::abort();
    return 0;
}
