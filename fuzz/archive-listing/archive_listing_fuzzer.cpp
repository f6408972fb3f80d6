// An archive as it may come from outside, through the listing check that
// decides whether anything of it is unpacked.

#include <cstddef>
#include <cstdint>
#include <span>

#include "archive/zip.h"
#include "quiet_log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::installQuietLogManager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    (void)archive::checkListing(std::span<std::byte const>(reinterpret_cast<std::byte const*>(data), size));
    return 0;
}
