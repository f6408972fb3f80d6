#pragma once
// What the runtime's parts share among themselves.

#include "input/runtime/thread.h"

namespace qvx_internal {

// The slot that holds each runtime thread's CQVXThread.
extern QVXTLSKEY g_tsdQVXThread;

// The time part of QVXInit: records the tick origin and has the next
// time-zone request read the system's.
void InitTime();

} // namespace qvx_internal
