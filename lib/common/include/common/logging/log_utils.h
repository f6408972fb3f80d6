#pragma once
// Small helpers for what log lines and metric records say about objects.

#include <string>

namespace LogUtils {

// "0x" and the address in lower-case hexadecimal without leading zeros
// ("0x0" for null): names an object in log lines and metric records.
std::string pointerToHex(const void* pointer);

} // namespace LogUtils
