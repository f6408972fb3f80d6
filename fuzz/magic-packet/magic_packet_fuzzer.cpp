// A MAC address text as the agent may be handed it: either a packet of
// exactly the size its digits make, or an error of the "wakeonlan" category.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quiet_log.h"
#include "unattended/wakeonlan/magic_packet.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::installQuietLogManager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    const std::string mac(reinterpret_cast<char const*>(data), size);
    const auto packet = common::util::createMagicPacket(mac);
    if (packet ? packet->size() != 102 : &packet.error().category() != &common::util::wakeonlan_category())
        std::abort();
    return 0;
}
