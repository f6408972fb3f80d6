#pragma once
// Keeping a crash out of the crash handler (for a crash made on purpose).
//
// The switch is the crash-handler behaviour of the process's crash-client
// record: disabling sets it to Disabled, and the client's fatal-signal
// handler then lets the crash take its default course without a report.
// One-way: once disabled it stays so until the process ends.

namespace common {

// Cannot fail; safe from any thread.
void disableCrashHandlerProcessing();

// Whether crashes are kept out of the handler. Async-signal-safe.
bool crashHandlerProcessingDisabled();

} // namespace common
