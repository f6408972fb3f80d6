#pragma once
// Picture files for tests that show pictures on their X servers.

#include <cstdint>
#include <filesystem>
#include <span>

namespace fixtures {

// Writes a PNG of `width` x `height` pixels, all of colour 0xRRGGBB and
// opaque; false when it cannot be written.
bool writeSolidPng(std::filesystem::path const& path, std::uint32_t rgb, unsigned width, unsigned height);

// Writes `bgra` (packed rows of blue, green, red, alpha bytes) as an opaque
// PNG of `width` x `height`; false when it cannot be written or the bytes are
// too few.
bool writeBgraPng(std::filesystem::path const& path, std::span<const std::uint8_t> bgra, unsigned width,
                  unsigned height);

} // namespace fixtures
