/*
 * Collects Qt log messages for tests. Constructing a QtLogCapture makes it the target of a static
 * message handler that it installs; destroying it clears the target and restores the previous
 * handler. The handler may run on the Qt thread, so it reads the target under activeMutex and
 * appends under the capture's own mutex. lines(), count() and clear() lock that same mutex.
 */
#include "qt_test_support.h"

#include <gtest/gtest.h>

namespace {

// The capture that takes Qt's lines. The Qt thread may log while a test's
// capture goes, so it is read and cleared only under the lock.
std::mutex activeMutex;
QtLogCapture* active = nullptr;

} // namespace

QtLogCapture::QtLogCapture()
{
    {
        std::lock_guard lock(activeMutex);
        active = this;
    }
    previous_ = qInstallMessageHandler(&QtLogCapture::handle);
}

QtLogCapture::~QtLogCapture()
{
    {
        std::lock_guard lock(activeMutex);
        active = nullptr;
    }
    qInstallMessageHandler(previous_);
}

void QtLogCapture::handle(QtMsgType type, QMessageLogContext const& context, QString const& message)
{
    Line line{context.category ? context.category : "", type, message.toStdString()};
    std::lock_guard lock(activeMutex);
    // Messages that arrive while no capture is in place are dropped, not passed to the previous
    // handler.
    if (!active)
        return;
    std::lock_guard lines(active->mutex_);
    active->lines_.push_back(std::move(line));
}

std::vector<QtLogCapture::Line> QtLogCapture::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

std::size_t QtLogCapture::count(std::string const& category, QtMsgType type, std::string const& text) const
{
    std::lock_guard lock(mutex_);
    std::size_t found = 0;
    for (auto const& line : lines_)
        if (line.category == category && line.type == type && line.message.find(text) != std::string::npos)
            ++found;
    return found;
}

std::string QtLogCapture::all() const
{
    std::string text;
    for (auto const& line : lines())
        text += line.category + " [" + std::to_string(line.type) + "] " + line.message + "\n";
    return text;
}

void QtLogCapture::clear()
{
    std::lock_guard lock(mutex_);
    lines_.clear();
}
