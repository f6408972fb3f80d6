// An allocation counter a benchmark preloads into a process it starts
// (LD_PRELOAD): every malloc, calloc, realloc and aligned allocation of that
// process (operator new included) adds one to a 64-bit counter in the file
// HELMORA_ALLOC_COUNT_FILE, which the benchmark reads while the process runs.
// Only the program whose executable's file name is HELMORA_ALLOC_COUNT_PROGRAM
// counts; the processes it starts do not.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cerrno>
#include <cstring>

namespace {

std::atomic<std::uint64_t>* counter = nullptr;

void countAllocation()
{
    if (counter)
        counter->fetch_add(1, std::memory_order_relaxed);
}

bool isCountedProgram(char const* program)
{
    char path[4096];
    ssize_t const length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return false;
    path[length] = '\0';
    char const* name = std::strrchr(path, '/');
    return std::strcmp(name ? name + 1 : path, program) == 0;
}

__attribute__((constructor)) void openCounter()
{
    char const* file = std::getenv("HELMORA_ALLOC_COUNT_FILE");
    char const* program = std::getenv("HELMORA_ALLOC_COUNT_PROGRAM");
    if (!file || !program || !isCountedProgram(program))
        return;
    int const descriptor = ::open(file, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return;
    void* mapped = MAP_FAILED;
    if (::ftruncate(descriptor, sizeof(std::uint64_t)) == 0)
        mapped = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    ::close(descriptor);
    if (mapped != MAP_FAILED)
        counter = static_cast<std::atomic<std::uint64_t>*>(mapped);
}

} // namespace

#include "counted_allocators.h"
