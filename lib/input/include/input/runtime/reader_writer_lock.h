#pragma once
// The runtime's recursive reader/writer lock.
//
// Writers are preferred: once a writer holds or waits, threads that do not
// hold the lock already wait before they read. A thread that holds the lock
// in either mode may take it again in either mode at once, and a reader may
// upgrade to writing. Threads are named by CQVXUtility::GetCurrentQVXThreadID().
//
// Timeouts are in milliseconds: 0 fails at once instead of waiting,
// 0xFFFFFFFF waits without limit. Releasing a hold the thread does not have
// is a caller error the lock does not check.

#include <cstdint>
#include <unordered_map>

#include "input/runtime/sync.h"

// The counting core: who holds and who waits.
class CQVXRWLock {
protected:
    CQVXRWLock();

    // Called with `section_` held once; they leave it while waiting and
    // return with it held again.
    bool WaitAsWriter(std::uint32_t timeoutMs);
    bool WaitAsReader(std::uint32_t timeoutMs);
    // Gives up the write lock; with `keepReadHold` the thread goes on reading.
    void ReleaseWriteLock(bool keepReadHold);

    CQVXCriticalSection section_;
    CQVXEvent writerEvent_{false, false}; // auto-reset: lets one writer in
    CQVXEvent readerGate_{true, false};   // manual-reset: lets waiting readers in
    std::int32_t writers_ = 0;            // the holding writer plus waiting writers
    std::int32_t readers_ = 0;            // threads holding a read lock
    std::int32_t waitingReaders_ = 0;
};

class CQVXReaderWriterLock : private CQVXRWLock {
public:
    CQVXReaderWriterLock() = default;
    CQVXReaderWriterLock(CQVXReaderWriterLock const&) = delete;
    CQVXReaderWriterLock& operator=(CQVXReaderWriterLock const&) = delete;

    bool AcquireReaderLock(std::uint64_t thread, std::uint32_t timeoutMs);
    void ReleaseReaderLock(std::uint64_t thread);
    bool AcquireWriterLock(std::uint64_t thread, std::uint32_t timeoutMs);
    void ReleaseWriterLock(std::uint64_t thread);

private:
    // Per thread that holds the lock: the low 16 bits count its read holds,
    // each kWriteHold one write hold. A thread has an entry exactly while it
    // holds the lock.
    static constexpr std::uint32_t kWriteHold = 0x10000;
    std::unordered_map<std::uint64_t, std::uint32_t> holds_;
};
