/*
 * Builds the benchmark's ten frames once. A tall page of pseudo-random text is drawn first. Each
 * frame then shows a window onto that page, scrolled six rows further than the frame before, plus
 * a flat second window and a black pointer square that moves every frame. The function-local
 * static makes later calls return the same vectors.
 */
#include "desktop_frames.h"

#include <cstddef>
#include <cstring>

namespace mediabench {

namespace {

constexpr int kScrollPerFrame = 6;

std::vector<std::vector<std::uint8_t>> makeFrames()
{
    // Tall enough for every scroll offset: 1080 + 10 * 6 = 1140 rows.
    std::size_t const pageRows = kHeight + kDistinctFrames * kScrollPerFrame;
    std::vector<std::uint8_t> page(pageRows * kWidth, 250);
    std::uint32_t state = 12345;
    // Text lines start every 18 rows and are 12 rows tall; the test keeps each line inside the
    // page, so the last one starts at row 1116.
    for (std::size_t line = 0; line + 12 < pageRows; line += 18) {
        // Words: dark runs of a few pixels, in rows of glyph height.
        for (std::size_t x = 0; x < static_cast<std::size_t>(kWidth);) {
            // A linear congruential step with a fixed seed, so every run draws the same page; the
            // top five bits give word widths of 8 to 39 pixels.
            state = state * 1664525u + 1013904223u;
            std::size_t const word = 8 + (state >> 27);
            for (std::size_t row = line; row < line + 12; ++row)
                for (std::size_t dx = 0; dx < word && x + dx < static_cast<std::size_t>(kWidth); ++dx)
                    if (((state >> (dx % 16)) ^ row) & 1)
                        page[row * kWidth + x + dx] = 40;
            x += word + 6;
        }
    }
    std::vector<std::vector<std::uint8_t>> frames;
    for (int n = 0; n < kDistinctFrames; ++n) {
        std::vector<std::uint8_t> bgra(static_cast<std::size_t>(kWidth) * kHeight * 4);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                std::uint8_t grey = 90;
                if (x > 100 && x < 1100 && y > 80 && y < 1000)
                    grey = page[(static_cast<std::size_t>(y) + n * kScrollPerFrame) * kWidth + x];
                else if (x > 1200 && x < 1800 && y > 200 && y < 700)
                    grey = 200;
                std::uint8_t* pixel = &bgra[(static_cast<std::size_t>(y) * kWidth + x) * 4];
                pixel[0] = grey;
                pixel[1] = static_cast<std::uint8_t>(grey * 0.9);
                pixel[2] = static_cast<std::uint8_t>(grey * 0.8);
                pixel[3] = 255;
            }
        }
        for (int y = 500 + n * 10; y < 520 + n * 10; ++y)
            for (int x = 1300 + n * 15; x < 1316 + n * 15; ++x)
                std::memset(&bgra[(static_cast<std::size_t>(y) * kWidth + x) * 4], 0, 4);
        frames.push_back(std::move(bgra));
    }
    return frames;
}

} // namespace

std::vector<std::vector<std::uint8_t>> const& desktopFrames()
{
    static auto const all = makeFrames();
    return all;
}

} // namespace mediabench
