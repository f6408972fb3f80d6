#pragma once
// Locks and events of the input library's runtime.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "input/runtime/result.h"

// A recursive mutex: the owning thread may lock it again; it is free after
// as many unlocks as locks.
class CQVXCriticalSection {
public:
    void Lock() const { mutex_.lock(); }
    void Unlock() const { mutex_.unlock(); }

private:
    mutable std::recursive_mutex mutex_;
};

// Scope lock over a critical section (which may be null): undoes exactly the
// locks it took when it ends.
class CQVXLock {
public:
    explicit CQVXLock(CQVXCriticalSection const* section, bool lockNow = true);
    ~CQVXLock();
    CQVXLock(CQVXLock const&) = delete;
    CQVXLock& operator=(CQVXLock const&) = delete;

    void Lock();
    // Undoes one of this object's locks; nothing when it holds none.
    void Unlock();

private:
    CQVXCriticalSection const* section_;
    std::uint32_t locks_ = 0;
};

// An event threads wait for. A manual-reset event stays signalled until
// Reset and releases every waiter; an auto-reset event lets exactly one
// waiter pass per Set and is then clear again.
class CQVXEvent {
public:
    CQVXEvent(bool manualReset, bool initialState);

    // 0 once signalled, QVX_E_TIMEOUT when `timeoutMs` passed first (the
    // signalled state is then untouched); 0xFFFFFFFF waits without limit.
    // Timeouts above 4294967 ms are not supported.
    QVXRESULT Wait(std::uint32_t timeoutMs);
    bool Set();
    bool Reset();

private:
    std::mutex mutex_;
    std::condition_variable signal_;
    const bool manualReset_;
    bool signalled_;
};
