#include "input/runtime/reader_writer_lock.h"

#include "input/runtime/clock.h"

namespace {
constexpr std::uint32_t kNoTimeout = 0xFFFFFFFF;
constexpr std::uint32_t kReadHolds = 0xFFFF;
} // namespace

CQVXRWLock::CQVXRWLock() = default;

bool CQVXRWLock::WaitAsWriter(std::uint32_t timeoutMs)
{
    if (writers_++ == 0 && waitingReaders_ > 0)
        readerGate_.Reset();
    section_.Unlock();
    const QVXRESULT result = writerEvent_.Wait(timeoutMs);
    section_.Lock();
    if (result == QVX_OK)
        return true; // handed over by the releasing thread

    --writers_;
    if (writers_ > 0)
        return false;
    if (readers_ > 0) {
        if (waitingReaders_ > 0)
            readerGate_.Set();
        return false;
    }
    // Nobody holds the lock: take it after all. A release that came between
    // the timeout and here signalled the writer event for this thread; as no
    // other writer waits, clear it, or the next writer would pass while this
    // one holds the lock.
    writerEvent_.Reset();
    ++writers_;
    return true;
}

bool CQVXRWLock::WaitAsReader(std::uint32_t timeoutMs)
{
    ++waitingReaders_;
    const std::uint32_t start = QVXTick();
    for (;;) {
        // Writers hold or wait: close the gate, which may still be open from
        // the last time it let readers in, so that this wait really waits.
        readerGate_.Reset();
        std::uint32_t wait = kNoTimeout;
        if (timeoutMs != kNoTimeout) {
            const std::uint32_t elapsed = QVXTick() - start;
            if (elapsed >= timeoutMs) {
                --waitingReaders_;
                return false;
            }
            wait = timeoutMs - elapsed;
        }
        section_.Unlock();
        const QVXRESULT result = readerGate_.Wait(wait);
        section_.Lock();
        if (writers_ == 0) {
            ++readers_;
            --waitingReaders_;
            return true;
        }
        if (result != QVX_OK) {
            --waitingReaders_;
            return false;
        }
    }
}

void CQVXRWLock::ReleaseWriteLock(bool keepReadHold)
{
    if (keepReadHold)
        ++readers_;
    if (--writers_ > 0) {
        // The next writer goes first, unless this thread still reads: then
        // it waits for that read hold to go.
        if (!keepReadHold)
            writerEvent_.Set();
    } else if (waitingReaders_ > 0) {
        readerGate_.Set();
    }
}

bool CQVXReaderWriterLock::AcquireReaderLock(std::uint64_t thread, std::uint32_t timeoutMs)
{
    CQVXLock lock(&section_);
    if (auto held = holds_.find(thread); held != holds_.end()) {
        // A holder reads again at once, even while writers wait.
        ++held->second;
        return true;
    }
    if (writers_ == 0) {
        ++readers_;
        holds_[thread] = 1;
        return true;
    }
    if (timeoutMs == 0 || !WaitAsReader(timeoutMs))
        return false;
    holds_[thread] = 1;
    return true;
}

void CQVXReaderWriterLock::ReleaseReaderLock(std::uint64_t thread)
{
    CQVXLock lock(&section_);
    const auto held = holds_.find(thread);
    if (held == holds_.end() || (held->second & kReadHolds) == 0)
        return; // not a reader: a caller error
    if (--held->second > 0)
        return;
    holds_.erase(held);
    if (--readers_ == 0 && writers_ > 0)
        writerEvent_.Set();
}

bool CQVXReaderWriterLock::AcquireWriterLock(std::uint64_t thread, std::uint32_t timeoutMs)
{
    CQVXLock lock(&section_);
    const auto held = holds_.find(thread);
    if (held == holds_.end()) {
        if (writers_ == 0 && readers_ == 0) {
            ++writers_;
            holds_[thread] = kWriteHold;
            return true;
        }
        if (timeoutMs == 0 || !WaitAsWriter(timeoutMs))
            return false;
        holds_[thread] = kWriteHold;
        return true;
    }
    if (held->second >= kWriteHold) {
        held->second += kWriteHold;
        return true;
    }
    if (readers_ == 1) {
        // The only reader upgrades in place.
        readers_ = 0;
        ++writers_;
        held->second += kWriteHold;
        return true;
    }
    if (timeoutMs == 0)
        return false;

    // Upgrade: give up the read hold while waiting as a writer. The table
    // may change meanwhile, so the entry is looked up again afterwards.
    --readers_;
    if (WaitAsWriter(timeoutMs)) {
        holds_[thread] += kWriteHold;
        return true;
    }
    if (writers_ == 0) {
        ++readers_;
        return false;
    }
    // Other writers came first: get the read hold back behind them, and
    // when this thread is then the only reader, write after all.
    WaitAsReader(kNoTimeout);
    if (readers_ != 1)
        return false;
    readers_ = 0;
    writers_ = 1;
    holds_[thread] += kWriteHold;
    return true;
}

void CQVXReaderWriterLock::ReleaseWriterLock(std::uint64_t thread)
{
    CQVXLock lock(&section_);
    const auto held = holds_.find(thread);
    if (held == holds_.end() || held->second < kWriteHold)
        return; // not a writer: a caller error
    held->second -= kWriteHold;
    if (held->second == 0) {
        holds_.erase(held);
        ReleaseWriteLock(false);
    } else if (held->second < kWriteHold) {
        ReleaseWriteLock(true);
    }
}
