#pragma once
// Picture files for tests that show pictures on their X servers.

#include <cstdint>
#include <filesystem>

namespace fixtures {

// Writes a PNG of `width` x `height` pixels, all of colour 0xRRGGBB and
// opaque; false when it cannot be written.
bool writeSolidPng(std::filesystem::path const& path, std::uint32_t rgb, unsigned width, unsigned height);

} // namespace fixtures
