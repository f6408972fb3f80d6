#pragma once
// The pictures the media benchmark feeds in: a 1920x1080 BGRA desktop with a
// page of text that scrolls a few pixels every frame, two windows and a
// moving pointer; ten distinct frames, repeated.

#include <cstdint>
#include <vector>

namespace mediabench {

inline constexpr int kWidth = 1920;
inline constexpr int kHeight = 1080;
inline constexpr int kDistinctFrames = 10;

// Made once, on first use.
std::vector<std::vector<std::uint8_t>> const& desktopFrames();

} // namespace mediabench
