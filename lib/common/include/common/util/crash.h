#pragma once

namespace common::util {

// Crashes the process on purpose (a diagnostic): tells the crash handler not
// to report it, then aborts, so the process ends by SIGABRT.
[[noreturn]] void intentionallyCrashProcess();

} // namespace common::util
