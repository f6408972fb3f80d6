/*
 * Keeps the system clipboard and the session in step. A counter rises on each desktop clipboard
 * change, and while sync is on, a repeating task on the queue compares it with the stored count
 * every kPollInterval. When they differ, non-empty text goes to the delegate. Writes made through
 * setTextToClipboard store the count read right after them. Turning sync off, or destroying the
 * object while sync is on, empties the clipboard.
 */
#include "ui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace corvale::ui {

namespace {

QClipboard* clipboard()
{
    return QGuiApplication::clipboard();
}

const char* text(bool value)
{
    return value ? "true" : "false";
}

} // namespace

// context_ is the connection's context, so the counting lambda can no longer run once context_ is
// destroyed.
Clipboard::Clipboard(std::unique_ptr<common::ITaskQueue> queue) : queue_(std::move(queue))
{
    // The desktop announces every change of the clipboard, ours included.
    QObject::connect(clipboard(), &QClipboard::changed, &context_, [this](QClipboard::Mode mode) {
        // Only the main clipboard counts; selection and find-buffer changes are ignored.
        if (mode == QClipboard::Clipboard)
            ++changeCount_;
    });
    logger_.info("Clipboard handler created.");
}

Clipboard::~Clipboard()
{
    logger_.info("Destoy Clipboard handler.");
    // Text shared during the session is wiped from the clipboard when the handler goes with sync
    // still on.
    if (syncEnabled_)
        setTextToClipboard({});
    // A queued poll task, which captures this, is handed to finish before the queue is released.
    if (queue_ && queue_->hasTask())
        queue_->finish(common::EMPTY_TASK, false);
    queue_.reset();
}

void Clipboard::enableClipboardSync(bool enable)
{
    const bool previous = syncEnabled_;
    syncEnabled_ = enable;
    // Storing the current count on every call means changes made while sync was off are not
    // reported when it turns on.
    storedChangeCount_ = getSequenceNumber();
    logger_.debug("Clipboard sync state changed. Prev State: {} Current State: {}", text(previous), text(enable));
    // The hasTask check keeps a second enable from pushing a second poll task; the one task keeps
    // itself scheduled.
    if (enable && !queue_->hasTask()) {
        logger_.debug("Clipboard sync turned on. Add repeating task.");
        queue_->push([this](bool& reschedule, std::size_t) { pollTick(reschedule); }, kPollInterval,
                     common::ITaskQueue::TaskPriority::Normal);
    }
    // The clipboard is cleared only on an on-to-off change, not when an already-off sync is
    // disabled again.
    if (!enable && previous) {
        logger_.debug("Clipboard sync turned off. Set clipboard empty.");
        setTextToClipboard({});
    }
}

void Clipboard::pollTick(bool& reschedule)
{
    std::lock_guard guard(lock_);
    if (syncEnabled_ && getSequenceNumber() != storedChangeCount_) {
        logger_.debug("Text changed on clipboard.");
        const auto text = getTextFromClipboard();
        // An empty clipboard still updates the stored count but tells the delegate nothing.
        if (auto* delegate = getDelegate(); delegate && !text.empty())
            delegate->onClipboardTextChanged(text);
        storedChangeCount_ = getSequenceNumber();
    }
    // The task reschedules on every tick, even while sync is off, so it polls until the queue
    // finishes it.
    reschedule = true;
}

void Clipboard::setTextToClipboard(std::string const& text)
{
    // With sync off, only clearing is allowed; any non-empty text is refused.
    if (!syncEnabled_ && !text.empty()) {
        logger_.warning("Cant set text to clipboard, sync turned off.");
        return;
    }
    if (setTextToClipboardInternal(text))
        storedChangeCount_ = getSequenceNumber();
}

std::string Clipboard::getTextFromClipboard()
{
    return clipboard()->text(QClipboard::Clipboard).toStdString();
}

std::int64_t Clipboard::getSequenceNumber()
{
    return changeCount_;
}

// Empty text clears the clipboard; anything else replaces it. Both paths return true.
bool Clipboard::setTextToClipboardInternal(std::string const& text)
{
    std::lock_guard guard(lock_);
    if (text.empty()) {
        clipboard()->clear(QClipboard::Clipboard);
        logger_.debug("Set clipboard empty.");
    } else {
        clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
        logger_.debug("Set new text to clipboard.");
    }
    return true;
}

} // namespace corvale::ui
