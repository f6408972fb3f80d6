/*
 * Writes PNG files through libpng's simplified png_image API: writeSolidPng builds a packed RGB
 * buffer of one colour, and writeBgraPng copies the given BGRA bytes with every alpha byte forced
 * to 0xff. Both return whether png_image_write_to_file succeeded.
 */
#include "xvfb/picture_file.h"

#include <png.h>

#include <vector>

namespace fixtures {

bool writeSolidPng(std::filesystem::path const& path, std::uint32_t rgb, unsigned width, unsigned height)
{
    std::vector<std::uint8_t> pixels;
    pixels.reserve(std::size_t(width) * height * 3);
    for (std::size_t i = 0; i < std::size_t(width) * height; ++i) {
        // Bytes in red, green, blue order for PNG_FORMAT_RGB: 0x336699 gives 0x33, 0x66, 0x99 for
        // each pixel.
        pixels.push_back(std::uint8_t(rgb >> 16));
        pixels.push_back(std::uint8_t(rgb >> 8));
        pixels.push_back(std::uint8_t(rgb));
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    // Row stride 0 tells libpng that the rows are packed with no padding.
    return png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

bool writeBgraPng(std::filesystem::path const& path, std::span<const std::uint8_t> bgra, unsigned width,
                  unsigned height)
{
    if (bgra.size() < std::size_t(width) * height * 4)
        return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_BGRA;
    // Opaque whatever the alpha bytes say.
    std::vector<std::uint8_t> opaque(bgra.begin(), bgra.begin() + std::size_t(width) * height * 4);
    for (std::size_t i = 3; i < opaque.size(); i += 4)
        opaque[i] = 0xff;
    return png_image_write_to_file(&image, path.c_str(), 0, opaque.data(), 0, nullptr) != 0;
}

} // namespace fixtures
