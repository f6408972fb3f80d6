#pragma once
// The per-process record the crash client consults when the process crashes.
//
// There is one record per process. Its crash-handler behaviour decides
// whether a crash is handed to the handler program: Unset and Enabled do,
// Disabled does not (the crash then takes its default course and leaves no
// report). Reading and writing the behaviour is lock-free and
// async-signal-safe.

#include <atomic>
#include <cstdint>

namespace crashpad {

enum class TriState : std::uint8_t {
    Unset = 0,
    Enabled = 1,
    Disabled = 2,
};

class CrashpadInfo {
public:
    // The process's record; never null.
    static CrashpadInfo* GetCrashpadInfo();

    void setHandlerBehaviour(TriState behaviour);
    TriState handlerBehaviour() const;

    CrashpadInfo(CrashpadInfo const&) = delete;
    CrashpadInfo& operator=(CrashpadInfo const&) = delete;

private:
    CrashpadInfo() = default;

    std::atomic<TriState> handlerBehaviour_{TriState::Unset};
    static_assert(std::atomic<TriState>::is_always_lock_free);
};

} // namespace crashpad
