#pragma once
// How many threads the VP8 encoder gets for a picture.
//
// Measured on screen content at 1080p: two threads encode a frame fastest
// (about a fifth less wall time than one, for about a fifth more CPU); with
// more, the threads spend their time in the encoder's spin loops waiting for
// each other, and a frame takes longer than with one. Smaller pictures gain
// nothing from a second thread. A thread of the encoder that has to wait for
// a core holds its partner up, spinning: on two busy cores two threads are
// several times slower than one. So a second thread needs two cores of the
// process's own CPU set free beyond the ones the capture thread and the X
// server keep busy while the screen changes; the machine's load average can
// only take it away, never grant it.

#include <algorithm>
#include <cmath>
#include <optional>

namespace wendrix {

inline constexpr unsigned kFastestEncoderThreads = 2;
inline constexpr unsigned kEncoderThreadsFromWidth = 1280;
// The capture thread and the X server.
inline constexpr unsigned kCoresTakenByCapture = 2;

struct CoreCounts {
    unsigned ownCores = 1;              // in the process's CPU set
    unsigned onlineCores = 1;           // on the machine
    std::optional<double> loadAverage;  // of the last minute, when known
};

inline unsigned encoderThreadsFor(unsigned width, CoreCounts const& cores)
{
    if (width < kEncoderThreadsFromWidth || cores.ownCores < kCoresTakenByCapture + kFastestEncoderThreads)
        return 1;
    if (cores.loadAverage) {
        // The machine's idle cores, less what capture will take.
        double const idle = static_cast<double>(cores.onlineCores) - *cores.loadAverage;
        if (std::floor(idle) < kCoresTakenByCapture + kFastestEncoderThreads)
            return 1;
    }
    return kFastestEncoderThreads;
}

} // namespace wendrix
