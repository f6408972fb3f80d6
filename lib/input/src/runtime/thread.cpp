#include "input/runtime/thread.h"

#include <pthread.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <system_error>

#include "runtime_internal.h"

namespace qvx_internal {
QVXTLSKEY g_tsdQVXThread = QVX_TLS_INVALID_KEY;
} // namespace qvx_internal

using qvx_internal::g_tsdQVXThread;

namespace {

constexpr std::uint32_t kNoTimeout = 0xFFFFFFFF;
constexpr std::size_t kProcTableSize = 256;

// Filled from the front during QVXInit; an empty entry ends a table.
std::array<CQVXThread::InitProc, kProcTableSize> s_afnInit{};
std::array<CQVXThread::CleanupProc, kProcTableSize> s_afnCleanup{};

template <class Proc>
std::size_t usedEntries(std::array<Proc, kProcTableSize> const& table)
{
    std::size_t count = 0;
    while (count < table.size() && table[count])
        ++count;
    return count;
}

bool isValidKey(QVXTLSKEY key)
{
    return key <= UINT_MAX;
}

} // namespace

QVXTLSKEY QVXTlsAlloc()
{
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0)
        return QVX_TLS_INVALID_KEY;
    return key;
}

bool QVXTlsFree(QVXTLSKEY key)
{
    return isValidKey(key) && pthread_key_delete(static_cast<pthread_key_t>(key)) != EINVAL;
}

bool QVXTlsSetValue(QVXTLSKEY key, void* value)
{
    return isValidKey(key) && pthread_setspecific(static_cast<pthread_key_t>(key), value) == 0;
}

void* QVXTlsGetValue(QVXTLSKEY key)
{
    return isValidKey(key) ? pthread_getspecific(static_cast<pthread_key_t>(key)) : nullptr;
}

CQVXThread* QVXGetCurrentThreadObject()
{
    return static_cast<CQVXThread*>(QVXTlsGetValue(g_tsdQVXThread));
}

void QVXSetDebuggerThreadName(const char* name)
{
    if (!name)
        return;
    // The system takes at most 15 bytes and refuses longer names.
    char shortName[16] = {};
    std::strncpy(shortName, name, sizeof shortName - 1);
    pthread_setname_np(pthread_self(), shortName);
}

void QVXSleep(std::uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::uint64_t CQVXUtility::GetCurrentQVXThreadID()
{
    if (const CQVXThread* thread = QVXGetCurrentThreadObject())
        if (const std::uint64_t handle = thread->GetHandle())
            return handle;
    return static_cast<std::uint64_t>(pthread_self());
}

CQVXThread::CQVXThread(const char* name, RunFunction run, void* arg) : name_(name), run_(run), arg_(arg) {}

CQVXThread::~CQVXThread()
{
    std::unique_lock lock(mutex_);
    if (running_ && id_ != std::this_thread::get_id())
        changed_.wait(lock, [this] { return !running_; });
}

bool CQVXThread::Start(std::int32_t)
{
    std::unique_lock lock(mutex_);
    if (running_)
        return false;
    running_ = true;
    started_ = false;
    try {
        std::thread(&CQVXThread::ThreadProc, this).detach();
    } catch (std::system_error const&) {
        running_ = false;
        return false;
    }
    changed_.wait(lock, [this] { return started_; });
    return true;
}

QVXRESULT CQVXThread::Wait(std::uint32_t timeoutMs)
{
    std::unique_lock lock(mutex_);
    const auto ended = [this] { return !running_; };
    if (timeoutMs == kNoTimeout) {
        changed_.wait(lock, ended);
        return QVX_OK;
    }
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended) ? QVX_OK : QVX_E_TIMEOUT;
}

std::uint64_t CQVXThread::GetHandle() const
{
    std::lock_guard lock(mutex_);
    return handle_;
}

void CQVXThread::Run()
{
    if (run_)
        run_(arg_);
}

void CQVXThread::ThreadProc(CQVXThread* self)
{
    {
        std::lock_guard lock(self->mutex_);
        self->started_ = true;
        self->handle_ = static_cast<std::uint64_t>(pthread_self());
        self->id_ = std::this_thread::get_id();
        self->changed_.notify_all();
    }
    QVXSetDebuggerThreadName(self->name_);
    QVXTlsSetValue(g_tsdQVXThread, self);
    if (Init())
        self->Run();
    Cleanup();
    QVXTlsSetValue(g_tsdQVXThread, nullptr);

    // The end is announced last, under the lock: once a waiter sees it, this
    // thread touches neither the object (which the waiter may destroy) nor
    // the runtime (which it may clean up).
    std::lock_guard lock(self->mutex_);
    self->running_ = false;
    self->handle_ = 0;
    self->changed_.notify_all();
}

bool CQVXThread::RegisterInitProc(InitProc init, CleanupProc cleanup)
{
    const std::size_t inits = usedEntries(s_afnInit);
    const std::size_t cleanups = usedEntries(s_afnCleanup);
    if ((init && inits == kProcTableSize) || (cleanup && cleanups == kProcTableSize))
        return false;
    if (init)
        s_afnInit[inits] = init;
    if (cleanup)
        s_afnCleanup[cleanups] = cleanup;
    return true;
}

bool CQVXThread::Init()
{
    for (InitProc init : s_afnInit) {
        if (!init)
            break;
        if (!init())
            return false;
    }
    return true;
}

void CQVXThread::Cleanup()
{
    for (std::size_t i = usedEntries(s_afnCleanup); i-- > 0;)
        s_afnCleanup[i]();
}
