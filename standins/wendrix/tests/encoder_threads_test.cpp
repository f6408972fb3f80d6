// How many threads the encoder gets, from this process's cores and the
// machine's load.

#include <gtest/gtest.h>

#include "encoder_threads.h"

namespace wendrix {
namespace {

// Each case gives the picture width and CoreCounts as own cores, online cores, load average. Only
// width 1920 or more with at least four own cores and low or unknown load gets two threads; 1024
// wide stays at one, and 64 cores still give two.
TEST(EncoderThreads, TwoOnlyWhenTheProcesssOwnCoresLeaveTwoFreeBeyondCapture)
{
    struct Case {
        const char* name;
        unsigned width;
        CoreCounts cores;
        unsigned threads;
    };
    const Case cases[] = {
        {"pinned to two cores of an idle machine", 1920, {2, 8, 0.1}, 1},
        {"pinned to three cores of an idle machine", 1920, {3, 8, 0.1}, 1},
        {"four own cores, idle machine", 1920, {4, 8, 0.5}, 2},
        {"four own cores, load unknown", 1920, {4, 4, std::nullopt}, 2},
        {"four own cores on a busy machine", 1920, {4, 8, 5.0}, 1},
        {"a machine of eight idle cores, small picture", 1024, {8, 8, 0.0}, 1},
        {"a low load average does not grant cores the process may not use", 1920, {1, 64, 0.0}, 1},
        {"many own cores never give more than two", 3840, {64, 64, 0.0}, 2},
    };
    for (auto const& c : cases)
        EXPECT_EQ(encoderThreadsFor(c.width, c.cores), c.threads) << c.name;
}

} // namespace
} // namespace wendrix
