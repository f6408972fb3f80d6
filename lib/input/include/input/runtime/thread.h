#pragma once
// Threads of the input library: thread-local slots, the thread class with
// its per-thread start-up and clean-up procedures, and sleeping.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "input/runtime/result.h"

// Thread-local slots. A key is a 64-bit value; QVX_TLS_INVALID_KEY marks a
// key that could not be created.
using QVXTLSKEY = std::uint64_t;
inline constexpr QVXTLSKEY QVX_TLS_INVALID_KEY = ~QVXTLSKEY{0};

QVXTLSKEY QVXTlsAlloc();
// False only for a key that is not valid.
bool QVXTlsFree(QVXTLSKEY key);
// False when the system is out of memory or the key is not valid.
bool QVXTlsSetValue(QVXTLSKEY key, void* value);
// The calling thread's value; null when it never set one.
void* QVXTlsGetValue(QVXTLSKEY key);

class CQVXThread;

// The CQVXThread running the calling thread; null on threads it did not start.
CQVXThread* QVXGetCurrentThreadObject();

// Names the calling thread for debuggers and system tools (the first 15
// bytes); nothing for null.
void QVXSetDebuggerThreadName(const char* name);

// Suspends the calling thread for `ms` milliseconds.
void QVXSleep(std::uint32_t ms);

class CQVXUtility {
public:
    // The key the runtime knows the calling thread by (the reader/writer
    // lock's owner table uses it): the handle of its CQVXThread, else the
    // system's handle of the thread.
    static std::uint64_t GetCurrentQVXThreadID();
};

// One thread running a function, started and waited for as often as needed.
//
// The new thread is named, knows its object (QVXGetCurrentThreadObject),
// runs the registered start-up procedures, then Run() when they all
// succeeded, and the clean-up procedures at its end. The object must outlive
// its thread: Wait for it before destroying the object (the destructor does
// so for a thread that still runs; a derived class that overrides Run must
// Wait in its own destructor).
class CQVXThread {
public:
    using RunFunction = void (*)(void* arg);
    using InitProc = bool (*)();
    using CleanupProc = void (*)();

    // `name` is the thread's name and must live as long as the object.
    CQVXThread(const char* name, RunFunction run, void* arg);
    virtual ~CQVXThread();
    CQVXThread(CQVXThread const&) = delete;
    CQVXThread& operator=(CQVXThread const&) = delete;

    // Starts the thread and returns once it runs. False, without side
    // effects, when it already runs or the system refuses a new thread. The
    // argument is not used.
    bool Start(std::int32_t unused = 0);
    // 0 once the thread has ended (or when none was started), QVX_E_TIMEOUT
    // when `timeoutMs` passed first; 0xFFFFFFFF waits without limit.
    QVXRESULT Wait(std::uint32_t timeoutMs);

    // The system handle of the running thread; 0 while none runs.
    std::uint64_t GetHandle() const;

    // Per-thread procedures, run on every thread this class starts: adds
    // either procedure (each may be null) to its table of 256. False, and
    // nothing added, when a given procedure finds its table full. Tables are
    // filled before the first thread starts (QVXInit does).
    static bool RegisterInitProc(InitProc init, CleanupProc cleanup);
    // Runs the start-up procedures in order; false at the first that fails.
    static bool Init();
    // Runs the clean-up procedures, the last registered first.
    static void Cleanup();

protected:
    // Calls the run function with its argument.
    virtual void Run();

private:
    static void ThreadProc(CQVXThread* self);

    const char* name_;
    RunFunction run_;
    void* arg_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool running_ = false;
    std::uint64_t handle_ = 0;
    std::thread::id id_;
};
