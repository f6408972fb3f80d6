/*
 * Formats a pointer as lowercase hex with a 0x prefix: 255 becomes "0xff".
 */
#include "common/logging/log_utils.h"

#include <cstdint>

#include <fmt/format.h>

namespace LogUtils {

std::string pointerToHex(const void* pointer)
{
    return fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(pointer));
}

} // namespace LogUtils
