/*
 * Starts a crash handler program as a child process linked by a Unix seqpacket socket pair, and
 * installs handlers for fatal signals that send the crashing thread's details over that socket
 * before letting the signal end the process. StartHandler spawns the handler, publishes its socket
 * and the registering pid in lock-free atomics that the signal handler reads, installs the signal
 * handlers and starts a detached watcher thread. The watcher notices when the handler dies, reaps
 * it and, for a restartable launch, starts a new one under a rate limit. A later StartHandler call
 * stops the earlier registration's watcher before publishing its own socket.
 */
#include "crashpad/crashpad_client.h"

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include "crashpad/crashpad_info.h"
#include "handler_protocol.h"

namespace crashpad {

namespace {

using namespace std::chrono_literals;

// The handler's socket end is moved to this descriptor in the child before exec.
constexpr int kHandlerFd = 3; // where the handler finds its end of the socket
constexpr int kStartTimeoutMs = 10000;
constexpr int kCaptureTimeoutMs = 10000;
// Restarts are spaced at least this far apart, with at most kMaxFailedStarts attempts in a row.
constexpr auto kMinRestartInterval = 500ms;
constexpr int kMaxFailedStarts = 3;
constexpr std::size_t kAltStackSize = 64 * 1024;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// What the signal handler reads: lock-free atomics, constant-initialised.
constinit std::atomic<int> handlerSocket{-1};
// The pid that called StartHandler; a forked child inherits the signal handlers but has another
// pid, so it does not report.
constinit std::atomic<pid_t> registeredProcess{0};
// Tid of the first thread to report a crash; 0 while no report is under way.
constinit std::atomic<pid_t> reportingThread{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

void complain(const char* what)
{
    std::fprintf(stderr, "crashpad: %s\n", what);
}

void complainErrno(const char* what)
{
    std::fprintf(stderr, "crashpad: %s: %s\n", what, std::strerror(errno));
}

pid_t currentThread()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Monotonic milliseconds since `since`, e.g. since {5 s, 900000000 ns} and now {6 s, 100000000 ns}
// gives 1000 + (-800) = 200.
int elapsedMs(timespec const& since)
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int>((now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000);
}

// Waits for the byte `wanted` on `socket`, skipping any other; false on a
// timeout, the peer's end or an error. Async-signal-safe.
bool awaitByte(int socket, char wanted, int timeoutMs)
{
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    while (true) {
        // The remaining time is recomputed each pass, so skipped bytes and EINTR retries cannot
        // stretch the total wait past timeoutMs.
        const int remaining = timeoutMs - elapsedMs(start);
        if (remaining <= 0)
            return false;
        pollfd ready{socket, POLLIN, 0};
        const int polled = ::poll(&ready, 1, remaining);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return false;
        char byte = 0;
        // MSG_DONTWAIT keeps the call from blocking should no byte be there after poll; a 0 result
        // means the handler closed its end.
        const ssize_t got = ::recv(socket, &byte, 1, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return false;
        if (byte == wanted)
            return true;
    }
}

// ---- the signal handler ----------------------------------------------------

void fillRegisters(protocol::CrashMessage& message, void* context)
{
    // The kernel passes the interrupted thread's ucontext; on other architectures the registers
    // stay at the message's zero.
    auto* uc = static_cast<ucontext_t*>(context);
    if (uc == nullptr)
        return;
#if defined(__x86_64__)
    message.instructionPointer = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
    message.stackPointer = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    message.instructionPointer = uc->uc_mcontext.pc;
    message.stackPointer = uc->uc_mcontext.sp;
#endif
}

void handOver(int signal, siginfo_t const* info, void* context, pid_t thread)
{
    const int socket = handlerSocket.load();
    // With no handler socket there is nobody to tell; the caller still applies the default action.
    if (socket < 0)
        return;
    protocol::CrashMessage message{};
    message.magic = protocol::kCrashMagic;
    message.pid = ::getpid();
    message.tid = thread;
    message.signal = signal;
    if (info != nullptr) {
        message.code = info->si_code;
        message.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    }
    fillRegisters(message, context);
    // MSG_NOSIGNAL turns a closed handler end into an error instead of a SIGPIPE inside the crash
    // handler.
    ssize_t sent;
    do
        sent = ::send(socket, &message, sizeof message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    // Keeps the crashed process alive up to 10 s while the handler reads it, until the captured
    // byte arrives; a late or missing answer still leads on to the default action.
    if (sent == static_cast<ssize_t>(sizeof message))
        awaitByte(socket, protocol::kCaptured, kCaptureTimeoutMs);
}

void raiseWithDefaultAction(int signal)
{
    struct sigaction byDefault{};
    // Resetting first means the re-sent signal is not caught by onFatalSignal again.
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    // Blocked while this handler runs: delivered, with the default action,
    // as soon as it returns.
    ::syscall(SYS_tgkill, ::getpid(), currentThread(), signal);
}

void onFatalSignal(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    // Only Disabled skips the handler; Unset counts as enabled.
    const bool report = CrashpadInfo::GetCrashpadInfo()->handlerBehaviour() != TriState::Disabled &&
                        registeredProcess.load() == ::getpid();
    if (report) {
        const pid_t thread = currentThread();
        pid_t reporting = 0;
        // Only the first crashing thread reports; on failure `reporting` receives the current
        // holder, which tells the two remaining cases apart.
        if (reportingThread.compare_exchange_strong(reporting, thread)) {
            handOver(signal, info, context, thread);
        } else if (reporting != thread) {
            // Another thread is reporting its crash and will end the process.
            while (true) {
                timespec second{1, 0};
                ::nanosleep(&second, nullptr);
            }
        }
        // Else this thread crashed while reporting: the default action it is.
    }
    // Reached by the reporting thread after its hand-over, in a disabled or unregistered process,
    // and by a thread that crashed while reporting.
    raiseWithDefaultAction(signal);
    errno = savedErrno;
}

void installAlternateStack()
{
    stack_t current{};
    // A thread that already has an enabled alternate stack keeps it.
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return;
    const std::size_t size = std::max<std::size_t>(kAltStackSize, static_cast<std::size_t>(::sysconf(_SC_SIGSTKSZ)));
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) {
        complainErrno("no alternate signal stack");
        return;
    }
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    if (::sigaltstack(&stack, nullptr) != 0) {
        complainErrno("no alternate signal stack");
        ::munmap(memory, size);
    }
}

void installSignalHandlers()
{
    // Outside call_once because an alternate stack belongs to the calling thread, so each call
    // sets one up for its own thread.
    installAlternateStack();
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action{};
        action.sa_sigaction = onFatalSignal;
        // SA_ONSTACK lets the handler run after a stack overflow; the full mask keeps other
        // signals out while it runs.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigfillset(&action.sa_mask);
        for (int signal : kFatalSignals)
            ::sigaction(signal, &action, nullptr);
    });
}

// ---- starting and watching the handler --------------------------------------

struct Launch {
    std::filesystem::path handler;
    std::vector<std::string> arguments; // after the program name
    bool restartable = false;
};

struct HandlerProcess {
    pid_t pid = -1;
    int socket = -1;
};

std::optional<HandlerProcess> spawnHandler(Launch const& launch)
{
    int pair[2];
    // SOCK_CLOEXEC keeps both ends out of any program exec'd later; the child's end is passed on
    // explicitly below.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        complainErrno("no socket pair for the handler");
        return std::nullopt;
    }
    // Everything the child needs is made before fork(): after it only
    // async-signal-safe calls are allowed.
    std::vector<std::string> strings{launch.handler.string()};
    strings.insert(strings.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child inherits the forking thread's signal mask; the handler starts with none
        // blocked.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // pair[1] may itself be 0, 1 or 3; copying it high first keeps the dup2 calls below from
        // closing it, and the dup2 onto 3 yields a descriptor without close-on-exec.
        const int handlerEnd = ::fcntl(pair[1], F_DUPFD, 10); // out of the way of 0..3
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
        }
        // Standard error stays as inherited; every descriptor above 3 is closed next, so the
        // handler keeps only 0 to 3.
        if (handlerEnd < 0 || ::dup2(handlerEnd, kHandlerFd) < 0)
            ::_exit(127);
        ::close_range(kHandlerFd + 1, ~0U, 0);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pair[1]);
    // The parent keeps only pair[0]; closing the child's end here lets the parent see the hang-up
    // once the handler exits.
    if (devNull >= 0)
        ::close(devNull);
    if (pid < 0) {
        complainErrno("cannot start the handler");
        ::close(pair[0]);
        return std::nullopt;
    }
    // The handler reads the crashed thread's stack: allow it where ptrace is restricted.
    ::prctl(PR_SET_PTRACER, pid, 0, 0, 0);
    // pair[0] is the parent's link: crash messages go out on it, and the ready and captured bytes
    // come back on it.
    return HandlerProcess{pid, pair[0]};
}

// Closes our end (the handler then ends) and reaps the handler.
void retire(HandlerProcess const& process, bool kill)
{
    // handlerSocket is cleared only if it still holds this socket, so a newer handler's socket
    // published meanwhile stays in place.
    if (process.socket >= 0) {
        int expected = process.socket;
        handlerSocket.compare_exchange_strong(expected, -1);
        ::close(process.socket);
    }
    if (process.pid > 0) {
        // Closing the socket alone asks the handler to end; SIGKILL is for one that never became
        // ready.
        if (kill)
            ::kill(process.pid, SIGKILL);
        while (::waitpid(process.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

std::optional<HandlerProcess> startHandler(Launch const& launch, bool waitUntilReady)
{
    auto process = spawnHandler(launch);
    // With waitUntilReady the start fails unless the ready byte arrives within 10 s; otherwise the
    // handler is returned at once, before it is ready.
    if (process && waitUntilReady && !awaitByte(process->socket, protocol::kReady, kStartTimeoutMs)) {
        complain("the handler did not start");
        retire(*process, true);
        return std::nullopt;
    }
    return process;
}

// One process's registration with its handler, and the thread that watches it.
struct Registration {
    Launch launch;
    std::mutex mutex;
    HandlerProcess current; // guarded by mutex
    bool stopping = false;  // guarded by mutex
    // wake[0] is polled by the watcher; a byte written to wake[1] is never read back, so after a
    // stop every later poll sees it at once.
    int wake[2] = {-1, -1}; // written to stop the watcher

    ~Registration()
    {
        for (int fd : wake)
            if (fd >= 0)
                ::close(fd);
    }
};

std::mutex& registrationMutex()
{
    static auto* mutex = new std::mutex; // never destroyed: a watcher may outlive static destruction
    return *mutex;
}

std::shared_ptr<Registration>& currentRegistration()
{
    // Leaked like the mutex above, so it is never destroyed during static destruction.
    static auto* registration = new std::shared_ptr<Registration>;
    return *registration;
}

// Sleeps until `until`; true when told to stop meanwhile.
bool stopRequestedBefore(Registration const& registration, std::chrono::steady_clock::time_point until)
{
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd wake{registration.wake[0], POLLIN, 0};
        // A deadline already passed polls with 0 and returns at once; any readiness of the wake
        // pipe counts as a stop.
        const int polled = ::poll(&wake, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (polled > 0)
            return true;
        if (polled == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

// Starts the handler again after it died; false when it gave up or was told to stop.
bool restart(Registration& registration, std::chrono::steady_clock::time_point& lastStart)
{
    // Spawn failures and handlers that never report ready both use up one of the three attempts;
    // only a ready handler ends the loop early with true.
    for (int failed = 0; failed < kMaxFailedStarts; ++failed) {
        // E.g. a handler that died 100 ms after its last start is replaced only after a further
        // 400 ms.
        if (stopRequestedBefore(registration, lastStart + kMinRestartInterval))
            return false;
        lastStart = std::chrono::steady_clock::now();
        auto process = spawnHandler(registration.launch);
        if (!process)
            continue;
        {
            std::lock_guard lock(registration.mutex);
            // Checked under the mutex that stop takes, so a stopped registration cannot put a new
            // handler in place; closing its socket is enough to end it.
            if (registration.stopping) {
                retire(*process, false);
                return false;
            }
            registration.current = *process;
            // At once: a crash from now on waits in the socket until the
            // handler reads it (the signal handler skips the ready answer).
            handlerSocket.store(process->socket);
        }
        // The readiness wait runs outside the mutex so stop is not held up for up to 10 s.
        if (awaitByte(process->socket, protocol::kReady, kStartTimeoutMs))
            return true;
        complain("the handler did not start");
        {
            std::lock_guard lock(registration.mutex);
            registration.current = {};
        }
        retire(*process, true);
    }
    complain("the handler keeps failing to start; crashes go unreported");
    return false;
}

void watch(std::shared_ptr<Registration> registration)
{
    auto lastStart = std::chrono::steady_clock::now();
    while (true) {
        int socket;
        {
            std::lock_guard lock(registration->mutex);
            socket = registration->current.socket;
        }
        // POLLRDHUP reports the handler closing its end, which happens when it exits; the wake
        // pipe ends the watch.
        pollfd fds[2] = {{socket, POLLRDHUP, 0}, {registration->wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // A stop request wins over a handler exit seen in the same poll.
        if (fds[1].revents != 0)
            break;
        if ((fds[0].revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) == 0)
            continue;

        HandlerProcess gone;
        {
            std::lock_guard lock(registration->mutex);
            gone = std::exchange(registration->current, HandlerProcess{});
        }
        retire(gone, false);
        // A non-restartable launch ends the watch here, leaving the process without a handler.
        if (!registration->launch.restartable || !restart(*registration, lastStart))
            break;
    }
    // On any way out of the loop, stopping is set so no handler can be put in place any more, and
    // the last handler is retired.
    HandlerProcess last;
    {
        std::lock_guard lock(registration->mutex);
        registration->stopping = true;
        last = std::exchange(registration->current, HandlerProcess{});
    }
    retire(last, false);
}

// Only signals the watcher; the watcher retires the handler itself, and the Registration is freed
// when its last shared_ptr goes.
void stop(Registration& registration)
{
    std::lock_guard lock(registration.mutex);
    registration.stopping = true;
    const char byte = 0;
    [[maybe_unused]] auto written = ::write(registration.wake[1], &byte, 1);
}

} // namespace

CrashpadClient::CrashpadClient() = default;
CrashpadClient::~CrashpadClient() = default;

bool CrashpadClient::StartHandler(std::filesystem::path const& handler, std::filesystem::path const& database,
                                  std::filesystem::path const& metricsDir, std::string const& url,
                                  std::map<std::string, std::string> const& annotations,
                                  std::vector<std::string> const& arguments, bool restartable,
                                  bool asynchronousStart, std::vector<std::filesystem::path> const& attachments)
{
    std::error_code ec;
    // Checked up front, since a failed exec would only show as the child exiting.
    if (!std::filesystem::is_regular_file(handler, ec) || ::access(handler.c_str(), X_OK) != 0) {
        complain("the handler program is missing or not executable");
        return false;
    }
    protocol::HandlerOptions options;
    options.clientFd = kHandlerFd;
    options.database = database;
    options.metricsDir = metricsDir;
    options.url = url;
    options.annotations = annotations;
    options.attachments = attachments;

    auto registration = std::make_shared<Registration>();
    // The path is made absolute now so that later restarts do not depend on the working directory
    // at that time.
    registration->launch = {std::filesystem::absolute(handler, ec), protocol::handlerArguments(options, arguments),
                            restartable};
    if (::pipe2(registration->wake, O_CLOEXEC) != 0) {
        complainErrno("no pipe for the handler's watcher");
        return false;
    }
    // Synchronous unless asynchronousStart, in which case the handler may not yet be ready when
    // this returns.
    auto process = startHandler(registration->launch, !asynchronousStart);
    if (!process)
        return false;
    registration->current = *process;

    {
        // The previous registration's handler keeps running until its watcher sees the stop and
        // retires it.
        std::lock_guard lock(registrationMutex());
        // Stopped first, so its watcher can no longer put a restarted handler in place.
        if (auto previous = std::exchange(currentRegistration(), registration))
            stop(*previous);
        handlerSocket.store(process->socket);
        // Published before the signal handlers go in, so the first caught crash already has a
        // socket to report to.
        registeredProcess.store(::getpid());
    }
    installSignalHandlers();
    // The watcher holds its own shared_ptr, keeping the Registration alive after this call and
    // after a later StartHandler replaces it.
    std::thread(watch, registration).detach();
    return true;
}

} // namespace crashpad
