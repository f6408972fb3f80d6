/*
 * Provides a lock guard over a critical section and an event built from a mutex and a condition
 * variable.
 */
#include "input/runtime/sync.h"

#include <chrono>

namespace {
constexpr std::uint32_t kNoTimeout = 0xFFFFFFFF;
}

CQVXLock::CQVXLock(CQVXCriticalSection const* section, bool lockNow) : section_(section)
{
    if (lockNow)
        Lock();
}

CQVXLock::~CQVXLock()
{
    // The guard counts its own Lock calls, so the destructor undoes every one, including nested
    // ones.
    while (locks_ > 0)
        Unlock();
}

void CQVXLock::Lock()
{
    // A null section makes locking a no-op.
    if (!section_)
        return;
    section_->Lock();
    ++locks_;
}

void CQVXLock::Unlock()
{
    if (!section_ || locks_ == 0)
        return;
    --locks_;
    section_->Unlock();
}

CQVXEvent::CQVXEvent(bool manualReset, bool initialState) : manualReset_(manualReset), signalled_(initialState) {}

QVXRESULT CQVXEvent::Wait(std::uint32_t timeoutMs)
{
    std::unique_lock lock(mutex_);
    const auto signalled = [this] { return signalled_; };
    if (timeoutMs == kNoTimeout)
        signal_.wait(lock, signalled);
    else if (!signal_.wait_for(lock, std::chrono::milliseconds(timeoutMs), signalled))
        return QVX_E_TIMEOUT;
    // An auto-reset event lets one waiter through and clears itself. A manual-reset event stays
    // signalled until Reset.
    if (!manualReset_)
        signalled_ = false;
    return QVX_OK;
}

bool CQVXEvent::Set()
{
    std::lock_guard lock(mutex_);
    signalled_ = true;
    // A manual-reset Set wakes all waiters, while an auto-reset Set wakes one.
    if (manualReset_)
        signal_.notify_all();
    else
        signal_.notify_one();
    return true;
}

bool CQVXEvent::Reset()
{
    std::lock_guard lock(mutex_);
    signalled_ = false;
    return true;
}
