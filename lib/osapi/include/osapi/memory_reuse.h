#pragma once
// How the process's allocator treats large blocks.
//
// By default the system's allocator maps every block above a small
// threshold afresh and unmaps it when it is freed, so a buffer of a few
// megabytes that is made again and again (a message frame, a picture, a
// JSON text) costs a page fault for every 4 KiB each time. Every process of
// the program keeps such blocks for reuse instead: blocks up to 32 MiB come
// from the allocator's heaps, and a heap gives freed memory back to the
// system only once more than 64 MiB of it lie free at its end.

namespace osapi {

// Process-wide; call once, early, before other threads start.
void keepLargeBlocksForReuse();

} // namespace osapi
