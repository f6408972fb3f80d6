#pragma once
// SIGTERM as a call on the main thread. The signal handler (sigHandler) only
// writes a byte to a pipe; the main thread's event loop watches the other end
// and calls the handler given here. One object per process at a time; while it
// exists, SIGTERM does not end the process by itself.

#include <functional>

#include <QObject>

class QSocketNotifier;

namespace loggerprocess {

class TerminationSignal final : public QObject {
public:
    // False from valid() when the pipe or the signal handler could not be set
    // up; SIGTERM then keeps its default action.
    explicit TerminationSignal(std::function<void()> onTerminate, QObject* parent = nullptr);
    // Gives SIGTERM its default action back.
    ~TerminationSignal() override;
    TerminationSignal(TerminationSignal const&) = delete;
    TerminationSignal& operator=(TerminationSignal const&) = delete;

    bool valid() const { return notifier_ != nullptr; }

private:
    void onReadable();

    std::function<void()> onTerminate_;
    int readEnd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace loggerprocess
