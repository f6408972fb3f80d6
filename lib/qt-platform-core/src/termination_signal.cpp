#include "qt-platform-core/termination_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QLoggingCategory>
#include <QSocketNotifier>

namespace QtPlatform {

namespace {

Q_LOGGING_CATEGORY(TerminationSignalLog, "TerminationSignal", QtDebugMsg)

// The write end, for the handler; -1 while no object exists.
volatile sig_atomic_t writeEnd = -1;
// Seconds the process has to end after the first signal; 0: as long as it takes.
volatile sig_atomic_t graceSeconds = 0;
volatile sig_atomic_t graceArmed = 0;

// Runs in signal context: only async-signal-safe calls.
void sigHandler(int)
{
    int const savedErrno = errno;
    if (graceSeconds > 0 && !graceArmed) {
        graceArmed = 1;
        ::alarm(static_cast<unsigned>(graceSeconds));
    }
    char const byte = 1;
    if (writeEnd >= 0) {
        // A full pipe already holds a wake-up; nothing else can be done here.
        [[maybe_unused]] ssize_t const written = ::write(writeEnd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

TerminationSignal::TerminationSignal(std::function<void()> onTerminate, QObject* parent, Afterwards afterwards,
                                     std::chrono::seconds grace)
    : QObject(parent),
      onTerminate_(std::move(onTerminate)),
      afterwards_(afterwards)
{
    graceSeconds = static_cast<sig_atomic_t>(grace.count());
    graceArmed = 0;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCCritical(TerminationSignalLog) << "Cannot make the pipe for SIGTERM:" << strerror(errno);
        return;
    }
    readEnd_ = ends[0];
    writeEnd = ends[1];

    struct sigaction action {};
    action.sa_handler = &sigHandler;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, nullptr) != 0) {
        qCCritical(TerminationSignalLog) << "Cannot handle SIGTERM:" << strerror(errno);
        return;
    }
    notifier_ = new QSocketNotifier(readEnd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignal::onReadable);
}

TerminationSignal::~TerminationSignal()
{
    ::signal(SIGTERM, afterwards_ == Afterwards::Ignored ? SIG_IGN : SIG_DFL);
    int const end = writeEnd;
    writeEnd = -1;
    // The process ended in time: SIGTERM's grace no longer runs.
    if (graceArmed)
        ::alarm(0);
    graceSeconds = 0;
    graceArmed = 0;
    if (end >= 0)
        ::close(end);
    delete notifier_;
    if (readEnd_ >= 0)
        ::close(readEnd_);
}

void TerminationSignal::onReadable()
{
    char bytes[16];
    while (::read(readEnd_, bytes, sizeof bytes) > 0) {
    }
    qCInfo(TerminationSignalLog) << "SIGTERM received";
    onTerminate_();
}

} // namespace QtPlatform
