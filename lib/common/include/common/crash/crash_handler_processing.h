#pragma once
// The process-wide switch that tells the crash-report client not to handle
// this process's crashes (for a crash made on purpose). One-way: once
// disabled it stays so until the process ends.

namespace common {

// Cannot fail; safe from any thread.
void disableCrashHandlerProcessing();

// What the crash-report client's fatal-signal handler asks before it writes a
// report. Async-signal-safe.
bool crashHandlerProcessingDisabled();

} // namespace common
