#include "osapi/memory_reuse.h"

#include <malloc.h>

namespace osapi {

void keepLargeBlocksForReuse()
{
    // Setting either turns off the allocator's own adjustment of both.
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

} // namespace osapi
