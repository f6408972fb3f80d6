/*
 * Reads a message as text up to its first zero byte.
 */
#include "unattended/wire/framing.h"

#include <algorithm>

namespace corvale::unattended {

std::string messageText(std::vector<unsigned char> const& bytes)
{
    // {'h','i',0,'x'} gives "hi"; with no zero byte the whole buffer is used.
    auto const end = std::find(bytes.begin(), bytes.end(), static_cast<unsigned char>(0));
    return std::string(bytes.begin(), end);
}

} // namespace corvale::unattended
