#pragma once
// Clipboard synchronisation: keeps the customer's text clipboard and the
// technician's in step while the service has switched it on.
//
// While on, a poll every 100 ms on the queue it was given compares the
// clipboard's change count (raised on every change the desktop reports)
// with the one it last saw or caused, and reports a new non-empty text to
// its delegate. A technician text written through setTextToClipboard() is
// not reported back. Switching off empties the clipboard, and so does the
// destruction while on. A technician text while off is refused with a
// warning; an empty text empties the clipboard.
//
// Texts never reach a log line; only that a text was set or changed does.
//
// Main thread only (the queue is a view of the main-thread scheduler); the
// Qt application object must exist.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <QObject>

#include "common/delegate.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/itask_queue.h"

namespace corvale::ui {

class IClipboardDelegate {
public:
    virtual ~IClipboardDelegate() = default;
    // A text the customer copied (UTF-8, not empty).
    virtual void onClipboardTextChanged(std::string const& text) = 0;
};

class Clipboard : public common::Delegate<IClipboardDelegate> {
public:
    // The poll period.
    static constexpr std::chrono::milliseconds kPollInterval{100};

    // The queue is "clipboard"; nothing is polled before the first switch-on.
    explicit Clipboard(std::unique_ptr<common::ITaskQueue> queue);
    ~Clipboard() override;
    Clipboard(Clipboard const&) = delete;
    Clipboard& operator=(Clipboard const&) = delete;

    virtual void setTextToClipboard(std::string const& text);
    // The clipboard's plain text (UTF-8); empty when it holds none.
    virtual std::string getTextFromClipboard();
    virtual void enableClipboardSync(bool enable);
    // The count of changes the clipboard has seen.
    virtual std::int64_t getSequenceNumber();
    // Writes the clipboard (an empty text clears it); true when written.
    virtual bool setTextToClipboardInternal(std::string const& text);

private:
    void pollTick(bool& reschedule);

    std::int64_t storedChangeCount_ = 0;
    bool syncEnabled_ = false;
    std::recursive_mutex lock_;
    common::FmtLogger logger_{"Clipboard"};
    std::int64_t changeCount_ = 0;
    QObject context_; // holds the clipboard's change notices
    std::unique_ptr<common::ITaskQueue> queue_;
};

} // namespace corvale::ui
