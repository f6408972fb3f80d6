/*
 * Reads the processor's vendor, brand string, feature flags and core counts through a cpuid
 * callback given to the constructor, so register values can be supplied from outside; the default
 * constructor passes the real instruction and the thread library's concurrency counts. All the
 * querying happens once, in the constructor, and featureNames only turns the stored flags into
 * display names. On builds other than x86 every query yields zero registers, so leaf 1 and the
 * brand leaves are skipped and every flag keeps its initial value.
 */
#include "systeminfo/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstring>

#include <boost/thread/thread.hpp>

namespace platform {

namespace {

// Bit `number` of `value`, counted from 0: bit(0x10, 4) is true.
constexpr bool bit(std::uint32_t value, int number)
{
    return (value >> number) & 1u;
}

} // namespace

// Fills the array as EAX, EBX, ECX, EDX in that order, which every index the constructor uses
// depends on.
void cpuID(std::uint32_t leaf, std::array<std::uint32_t, 4>& registers)
{
#if defined(__x86_64__) || defined(__i386__)
    __cpuid(leaf, registers[0], registers[1], registers[2], registers[3]);
#else
    static_cast<void>(leaf);
    registers = {};
#endif
}

CPUFeatures::CPUFeatures()
    : CPUFeatures(cpuID, boost::thread::hardware_concurrency(), boost::thread::physical_concurrency())
{
}

CPUFeatures::CPUFeatures(CpuId const& cpuid, std::uint32_t hardwareConcurrency, std::uint32_t physicalConcurrency)
    : logicalCount(hardwareConcurrency), physicalCount(physicalConcurrency)
{
    std::array<std::uint32_t, 4> registers{};
    // Leaf 0 gives the highest basic leaf in EAX and the vendor text spread over EBX, EDX and ECX,
    // so the copies below follow that order rather than the array's.
    cpuid(0, registers);
    const std::uint32_t highestBasic = registers[0];
    char text[12];
    std::memcpy(text, &registers[1], 4); // EBX
    std::memcpy(text + 4, &registers[3], 4); // EDX
    std::memcpy(text + 8, &registers[2], 4); // ECX
    vendor.assign(text, sizeof text);
    // Every extended leaf queried below is first checked against this highest extended leaf.
    cpuid(0x80000000, registers);
    const std::uint32_t highestExtended = registers[0];

    std::uint32_t leaf1Ebx = 0;
    if (highestBasic != 0) {
        cpuid(1, registers);
        leaf1Ebx = registers[1];
        const std::uint32_t ecx = registers[2];
        const std::uint32_t edx = registers[3];
        hasHyperThreading = bit(edx, 28);
        hasMMX = bit(edx, 23);
        hasSSE2 = bit(edx, 26);
        // Each level above SSE 2 counts only when the level it builds on is present, so an ECX bit
        // set without SSE 2 adds nothing.
        hasSSE3 = hasSSE2 && bit(ecx, 0);
        hasSSSE3 = hasSSE3 && bit(ecx, 9);
        hasSSE41 = hasSSE3 && bit(ecx, 19);
        hasSSE42 = hasSSE3 && bit(ecx, 20);
        hasAES = hasSSE2 && bit(ecx, 25);
        hasCLMUL = hasSSE2 && bit(ecx, 1);
        hasISSE = bit(edx, 25);
        // When leaf 1 does not report ISSE, bit 22 of EDX in leaf 0x80000001 can still set it.
        if (!hasISSE && highestExtended >= 0x80000001) {
            cpuid(0x80000001, registers);
            hasISSE = bit(registers[3], 22);
        }
    }

    // For this vendor the core counts come from the processor instead of the thread library: leaf
    // 0x80000008 gives ECX's low byte plus one, so 7 yields 8 cores. Failing that, leaf 0x80000001
    // decides, and when the CmpLegacy bit and the hyper-threading flag disagree the counts passed
    // in stay.
    if (vendor == "AuthenticAMD") {
        if (highestExtended >= 0x80000008) {
            cpuid(0x80000008, registers);
            physicalCount = (registers[2] & 0xff) + 1;
        } else if (highestExtended >= 0x80000001) {
            cpuid(0x80000001, registers);
            const bool multiCore = bit(registers[2], 1); // CmpLegacy
            if (multiCore && hasHyperThreading) {
                physicalCount = (leaf1Ebx >> 16) & 0xff;
            } else if (!multiCore && !hasHyperThreading) {
                logicalCount = 1;
                physicalCount = 1;
            }
        }
    }

    if (highestExtended >= 0x80000004) {
        char name[48];
        for (std::uint32_t leaf = 0x80000002; leaf <= 0x80000004; ++leaf) {
            cpuid(leaf, registers);
            std::memcpy(name + (leaf - 0x80000002) * 16, registers.data(), 16);
        }
        // The three leaves give 16 bytes each and all 48 are kept, padding included.
        brand.assign(name, sizeof name);
    }
}

std::vector<std::string> CPUFeatures::featureNames() const
{
    // The order of this table is the order of the returned names; no set flag gives an empty list.
    const std::pair<bool, const char*> features[] = {
        {hasMMX, "MMX"},       {hasSSE2, "SSE 2"},    {hasSSE3, "SSE 3"},   {hasSSSE3, "SSSE 3"},
        {hasSSE41, "SSE 4.1"}, {hasSSE42, "SSE 4.2"}, {hasAES, "AES-NI"},   {hasCLMUL, "CLMUL"},
    };
    std::vector<std::string> names;
    for (auto const& [present, name] : features)
        if (present)
            names.emplace_back(name);
    return names;
}

} // namespace platform
