#pragma once
// What the transport benchmark sends: a JSON text of a given size, and the
// names both ends use.

#include <cstddef>
#include <string>

namespace transportbench {

inline constexpr char const* kInstallation = "bench";

// A JSON object of exactly `bytes` bytes (at least 16): a list of small
// records, as the catalogue's larger messages carry.
std::string jsonOfSize(std::size_t bytes);

} // namespace transportbench
