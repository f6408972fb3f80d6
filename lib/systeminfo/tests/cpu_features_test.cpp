/*
 * Tests CPUFeatures against a scripted cpuid. processor builds a CpuId callable from a map of
 * leaves, and leaf0 packs the vendor text into registers. Each test constructs CPUFeatures with
 * that callable plus given logical and physical counts. The tests check which extension names the
 * flags allow, how an AMD processor's core counts come from its extended leaves, and when the
 * brand string is taken. The last test checks that this machine's flags agree with /proc/cpuinfo.
 */
#include "systeminfo/cpu_features.h"

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace {

using Registers = std::array<std::uint32_t, 4>;

// A processor that answers the leaves it is given and zeros elsewhere.
platform::CPUFeatures::CpuId processor(std::map<std::uint32_t, Registers> leaves)
{
    // The map is captured by value, so the callable owns its leaves. A leaf missing from the map
    // gives all-zero registers.
    return [leaves](std::uint32_t leaf, Registers& registers) {
        const auto found = leaves.find(leaf);
        registers = found == leaves.end() ? Registers{} : found->second;
    };
}

// Leaf 0: highest basic leaf and the vendor text (EBX, EDX, ECX).
Registers leaf0(std::uint32_t highest, const char (&vendor)[13])
{
    // Registers are EAX, EBX, ECX, EDX, so the order EBX, EDX, ECX lands in indices 1, 3 and 2.
    // For example, "GenuineIntel" puts "Genu" in EBX, "ineI" in EDX and "ntel" in ECX.
    Registers registers{highest, 0, 0, 0};
    std::memcpy(&registers[1], vendor, 4);
    std::memcpy(&registers[3], vendor + 4, 4);
    std::memcpy(&registers[2], vendor + 8, 4);
    return registers;
}

constexpr std::uint32_t bit(int number)
{
    return 1u << number;
}

} // namespace

TEST(CPUFeatures, NamesTheExtensionsAsTheFlagsAllow)
{
    // Leaf 1 with EDX bits 23, 25, 26 and 28 and ECX bits 0, 1, 9, 19, 20 and 25 set. Each case
    // clears some of these to see which names drop.
    const std::uint32_t edxAll = bit(23) | bit(26) | bit(25) | bit(28);
    const std::uint32_t ecxAll = bit(0) | bit(9) | bit(19) | bit(20) | bit(25) | bit(1);
    struct Case {
        const char* what;
        std::uint32_t highestBasic;
        std::uint32_t ecx;
        std::uint32_t edx;
        std::vector<std::string> expected;
    };
    // Clearing ECX bit 0 drops SSE 3, SSSE 3, SSE 4.1 and SSE 4.2 while AES-NI and CLMUL stay.
    // Leaving out EDX bits 25 and 26 leaves only MMX. A highest basic leaf of 0 leaves nothing.
    const Case cases[] = {
        {"everything", 1, ecxAll, edxAll, {"MMX", "SSE 2", "SSE 3", "SSSE 3", "SSE 4.1", "SSE 4.2", "AES-NI", "CLMUL"}},
        {"SSE2 without SSE3", 1, ecxAll & ~bit(0), edxAll, {"MMX", "SSE 2", "AES-NI", "CLMUL"}},
        {"no SSE2: nothing that needs it", 1, ecxAll, bit(23) | bit(28), {"MMX"}},
        {"no basic leaf above 0", 0, ecxAll, edxAll, {}},
    };
    for (auto const& c : cases) {
        const platform::CPUFeatures features(
            processor({{0, leaf0(c.highestBasic, "GenuineIntel")}, {1, {0, 0, c.ecx, c.edx}}}), 8, 4);
        EXPECT_EQ(features.featureNames(), c.expected) << c.what;
        EXPECT_EQ(features.vendor, "GenuineIntel");
        // Every case sets EDX bit 28, so hyper-threading is expected exactly when leaf 1 is
        // reachable.
        EXPECT_EQ(features.hasHyperThreading, c.highestBasic != 0) << c.what;
        // For this vendor, the counts passed in come back unchanged.
        EXPECT_EQ(features.logicalCount, 8u);
        EXPECT_EQ(features.physicalCount, 4u);
    }
}

TEST(CPUFeatures, CountsTheCoresOfAnAmdProcessorFromItsExtendedLeaves)
{
    struct Case {
        const char* what;
        std::uint32_t highestExtended;
        std::uint32_t leaf1Ebx;
        std::uint32_t leaf1Edx;
        std::uint32_t extended1Ecx; // leaf 0x80000001
        std::uint32_t extended8Ecx; // leaf 0x80000008
        std::uint32_t logical;
        std::uint32_t physical;
    };
    // Built with 16 logical and 8 physical. A core-count leaf holding 0x0f gives 16 physical. Leaf
    // 1 EBX's 6 in bit 16 and up becomes the physical count when extended leaf 1 ECX bit 1 is set
    // too. Without leaf 1 EDX bit 28 both counts become 1. Mixed flags, or a highest extended leaf
    // of 0x80000000, keep 16 and 8.
    const Case cases[] = {
        {"core count leaf", 0x80000008, 0, bit(28), 0, 0x0f, 16, 16},
        {"multi-core with hyper-threading", 0x80000001, 6u << 16, bit(28), bit(1), 0, 16, 6},
        {"single core without hyper-threading", 0x80000001, 0, 0, 0, 0, 1, 1},
        {"mixed: counts stay", 0x80000001, 0, bit(28), 0, 0, 16, 8},
        {"no extended leaves: counts stay", 0x80000000, 0, bit(28), bit(1), 0, 16, 8},
    };
    for (auto const& c : cases) {
        const platform::CPUFeatures features(processor({{0, leaf0(1, "AuthenticAMD")},
                                                        {1, {0, c.leaf1Ebx, 0, c.leaf1Edx}},
                                                        {0x80000000, {c.highestExtended, 0, 0, 0}},
                                                        {0x80000001, {0, 0, c.extended1Ecx, 0}},
                                                        {0x80000008, {0, 0, c.extended8Ecx, 0}}}),
                                             16, 8);
        EXPECT_EQ(features.logicalCount, c.logical) << c.what;
        EXPECT_EQ(features.physicalCount, c.physical) << c.what;
    }
}

TEST(CPUFeatures, TakesTheBrandStringRawOnlyWhenTheExtendedLeavesReachIt)
{
    // 48 bytes spread over leaves 0x80000002 to 0x80000004, 16 bytes each. The text is padded with
    // NULs.
    const char text[49] = "  Example(R) CPU @ 3.00GHz";
    std::map<std::uint32_t, Registers> leaves{{0, leaf0(1, "GenuineIntel")}, {0x80000000, {0x80000004, 0, 0, 0}}};
    for (std::uint32_t leaf = 0x80000002; leaf <= 0x80000004; ++leaf) {
        Registers registers;
        std::memcpy(registers.data(), text + (leaf - 0x80000002) * 16, 16);
        leaves[leaf] = registers;
    }
    // Raw means all 48 bytes, leading blanks and trailing NULs included.
    EXPECT_EQ(platform::CPUFeatures(processor(leaves), 1, 1).brand, std::string(text, 48));

    // A highest extended leaf one short of 0x80000004 leaves the brand empty.
    leaves[0x80000000] = {0x80000003, 0, 0, 0};
    EXPECT_EQ(platform::CPUFeatures(processor(leaves), 1, 1).brand, "");
}

TEST(CPUFeatures, ThisProcessorHasTheFlagsTheKernelReports)
{
    // Only the first "flags" line is read. When none is found the test is skipped rather than
    // failed.
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    std::set<std::string> flags;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) != 0)
            continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        for (std::string flag; words >> flag;)
            flags.insert(flag);
        break;
    }
    if (flags.empty())
        GTEST_SKIP() << "the kernel lists no processor flags";

    const platform::CPUFeatures features;
    // Each flag must match both ways: CPUFeatures reports it exactly when the kernel lists it. The
    // kernel calls SSE3 "pni" and CLMUL "pclmulqdq".
    EXPECT_EQ(features.hasMMX, flags.count("mmx") == 1);
    EXPECT_EQ(features.hasSSE2, flags.count("sse2") == 1);
    EXPECT_EQ(features.hasSSE3, flags.count("pni") == 1);
    EXPECT_EQ(features.hasSSSE3, flags.count("ssse3") == 1);
    EXPECT_EQ(features.hasSSE41, flags.count("sse4_1") == 1);
    EXPECT_EQ(features.hasSSE42, flags.count("sse4_2") == 1);
    EXPECT_EQ(features.hasAES, flags.count("aes") == 1);
    EXPECT_EQ(features.hasCLMUL, flags.count("pclmulqdq") == 1);
    EXPECT_EQ(features.hasHyperThreading, flags.count("ht") == 1);
    EXPECT_EQ(features.vendor.size(), 12u);
    EXPECT_GE(features.logicalCount, 1u);
    EXPECT_GE(features.physicalCount, 1u);
}
