#pragma once
// SIGTERM as a call on the main thread. The signal handler (sigHandler) only
// writes a byte to a pipe; the main thread's event loop watches the other end
// and calls the handler given here. One object per process at a time; while it
// exists, SIGTERM does not end the process by itself.

#include <chrono>
#include <functional>

#include <QObject>

class QSocketNotifier;

namespace QtPlatform {

class TerminationSignal final : public QObject {
public:
    // What SIGTERM does once the object is gone: its default action, or
    // nothing (for a process that is ending anyway and must end with its own
    // exit code).
    enum class Afterwards { DefaultAction, Ignored };

    // False from valid() when the pipe or the signal handler could not be set
    // up; SIGTERM then keeps its default action. With a `grace`, a process
    // still holding this object that long after the first SIGTERM is ended
    // at once (by SIGALRM's default action, armed in the signal handler), so
    // that even a main loop that no longer turns cannot keep it alive.
    explicit TerminationSignal(std::function<void()> onTerminate, QObject* parent = nullptr,
                               Afterwards afterwards = Afterwards::DefaultAction,
                               std::chrono::seconds grace = std::chrono::seconds(0));
    ~TerminationSignal() override;
    TerminationSignal(TerminationSignal const&) = delete;
    TerminationSignal& operator=(TerminationSignal const&) = delete;

    bool valid() const { return notifier_ != nullptr; }

private:
    void onReadable();

    std::function<void()> onTerminate_;
    Afterwards afterwards_;
    int readEnd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace QtPlatform
