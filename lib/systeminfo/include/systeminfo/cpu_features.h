#pragma once
// What the processor is and can do, read once from its identification
// instruction (CPUID) and the thread library's processor counts.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Runs CPUID for `leaf` (sub-leaf register left unset, so only leaves
// without sub-leaves give defined values) and stores EAX, EBX, ECX, EDX in
// that order. On a processor without the instruction all four are 0.
void cpuID(std::uint32_t leaf, std::array<std::uint32_t, 4>& registers);

class CPUFeatures {
public:
    using CpuId = std::function<void(std::uint32_t leaf, std::array<std::uint32_t, 4>& registers)>;

    // This machine's processor: cpuID and Boost.Thread's hardware and
    // physical concurrency.
    CPUFeatures();
    // A processor that answers `cpuid`, with the thread library's counts given.
    CPUFeatures(CpuId const& cpuid, std::uint32_t hardwareConcurrency, std::uint32_t physicalConcurrency);

    // The names of the extensions the processor has, in this order: "MMX",
    // "SSE 2", "SSE 3", "SSSE 3", "SSE 4.1", "SSE 4.2", "AES-NI", "CLMUL".
    std::vector<std::string> featureNames() const;

    std::uint32_t logicalCount = 0;
    std::uint32_t physicalCount = 0;
    bool hasHyperThreading = false; // leaf 1 EDX bit 28
    bool hasMMX = false;            // leaf 1 EDX bit 23
    bool hasSSE2 = false;           // leaf 1 EDX bit 26
    bool hasSSE3 = false;           // leaf 1 ECX bit 0, with SSE2
    bool hasSSSE3 = false;          // leaf 1 ECX bit 9, with SSE2 and SSE3
    bool hasSSE41 = false;          // leaf 1 ECX bit 19, with SSE2 and SSE3
    bool hasSSE42 = false;          // leaf 1 ECX bit 20, with SSE2 and SSE3
    bool hasAES = false;            // leaf 1 ECX bit 25, with SSE2
    bool hasCLMUL = false;          // leaf 1 ECX bit 1, with SSE2
    bool hasISSE = false;           // leaf 1 EDX bit 25, else leaf 0x80000001 EDX bit 22
    std::string vendor;             // 12 characters: "GenuineIntel", "AuthenticAMD"
    // The 48 bytes of leaves 0x80000002 to 0x80000004 as they are, padding
    // NULs included; empty when the processor has no brand string.
    std::string brand;
};

} // namespace platform
