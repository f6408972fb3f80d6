/*
 * Provides spdlog sinks: a size-rotating file sink that writes through its own descriptor, and two
 * sinks that forward formatted lines to a handler or a local socket engine once one is set. Until
 * then, those two keep up to a fixed number of early lines in an EarlyLineBuffer. When a handler
 * or engine arrives, a dropped-lines notice goes out first, followed by the buffered lines in
 * order. The setters lock mutex_ while changing the target and draining the buffer.
 */
#include "common/logging/log_sinks.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/details/os.h>
#include <spdlog/sinks/base_sink-inl.h>

#include "osapi/files.h"

// The compiled library instantiates its sink base for plain mutexes only; the
// JSON sinks need a recursive one (a line may log while it is being written).
template class spdlog::sinks::base_sink<std::recursive_mutex>;

namespace common {
namespace {

std::string_view viewOf(spdlog::memory_buf_t const& buffer)
{
    return {buffer.data(), buffer.size()};
}

} // namespace

// ---------------------------------------------------------------------------

void EarlyLineBuffer::push(spdlog::level::level_enum level, std::string line)
{
    // When the buffer is full, the oldest line goes and dropped_ counts it, so the newest
    // kCapacity lines survive.
    if (lines_.size() >= kCapacity) {
        lines_.pop_front();
        ++dropped_;
    }
    lines_.emplace_back(level, std::move(line));
}

std::deque<std::pair<spdlog::level::level_enum, std::string>> EarlyLineBuffer::take()
{
    // The drop count is reset together with the lines, so a later hand-over reports only new
    // losses.
    dropped_ = 0;
    return std::exchange(lines_, {});
}

std::string droppedLinesNotice(std::size_t count)
{
    return "Log buffer full: dropped the " + std::to_string(count) + " oldest lines";
}

// The notice for `count` dropped lines, formatted as the sink formats lines.
static std::string formatDroppedNotice(spdlog::formatter& formatter, std::size_t count)
{
    const std::string text = droppedLinesNotice(count);
    // Built as a warn-level message from a logger named "LogBuffer", so it is formatted like any
    // other line.
    spdlog::details::log_msg msg("LogBuffer", spdlog::level::warn, spdlog::string_view_t(text));
    spdlog::memory_buf_t formatted;
    formatter.format(msg, formatted);
    return std::string(viewOf(formatted));
}

// ---------------------------------------------------------------------------

RotatingFileSink::RotatingFileSink(std::filesystem::path path, std::size_t maxSize, std::size_t maxFiles)
    : path_(std::move(path)), maxSize_(maxSize), maxFiles_(maxFiles)
{
    // Opens in append mode and picks up the existing size, so a restart continues the current
    // file.
    open(false);
}

RotatingFileSink::~RotatingFileSink()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::filesystem::path RotatingFileSink::rotatedName(std::filesystem::path const& path, std::size_t index)
{
    // Index 0 is the live file; other indexes go before the extension, so "app.log" with 2 gives
    // "app.2.log".
    if (index == 0)
        return path;
    auto name = path.stem().string() + "." + std::to_string(index) + path.extension().string();
    return path.parent_path() / name;
}

void RotatingFileSink::open(bool truncate)
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (path_.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path_.parent_path(), ec);
    }

    // The log folder is shared by every user: only a file of our own will do.
    std::error_code error;
    osapi::Descriptor opened =
        osapi::openOwnFile(path_, O_WRONLY | O_CREAT | O_APPEND | (truncate ? O_TRUNC : 0), 0644, error);
    // Failure is thrown as spdlog_ex carrying the error's value, from the constructor, rotate or
    // sink_it_ alike.
    if (error)
        spdlog::throw_spdlog_ex("Failed opening file " + path_.string() + " for writing", error.value());
    const int fd = opened.release();

    // The size on disk seeds currentSize_, which decides when to rotate.
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        spdlog::throw_spdlog_ex("Cannot read the status of " + path_.string(), errno);
    }
    // The mode is set on the descriptor itself, whatever the umask was.
    int result;
    // Retried on EINTR; any other failure leaves the mode as it was when opened.
    do {
        result = ::fchmod(fd, 0644);
    } while (result != 0 && errno == EINTR);

    fd_ = fd;
    currentSize_ = static_cast<std::size_t>(info.st_size);
}

void RotatingFileSink::rotate()
{
    ::close(fd_);
    fd_ = -1;
    // Shifts from the highest index down, so no file is overwritten before it has moved: with
    // maxFiles 3, app.2 replaces app.3, then app.1 becomes app.2, then app.log becomes app.1.
    for (std::size_t i = maxFiles_; i > 0; --i) {
        const auto source = rotatedName(path_, i - 1);
        std::error_code ec;
        // Missing files and anything that is not a regular file, such as a symlink, are skipped,
        // and rename errors are ignored.
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(source, ec)))
            continue;
        std::filesystem::rename(source, rotatedName(path_, i), ec);
    }
    // Reopens the live file truncated, so currentSize_ restarts at 0.
    open(true);
}

void RotatingFileSink::sink_it_(spdlog::details::log_msg const& msg)
{
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    // Rotates only when the file already holds data, so a line longer than maxSize_ still goes
    // into an empty file instead of rotating on every line.
    if (currentSize_ > 0 && currentSize_ + formatted.size() > maxSize_)
        rotate();

    const char* data = formatted.data();
    std::size_t left = formatted.size();
    // write may take fewer bytes than asked or be interrupted, so the loop runs until every byte
    // is written.
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            spdlog::throw_spdlog_ex("Failed writing to file " + path_.string(), errno);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    currentSize_ += formatted.size();
}

// ---------------------------------------------------------------------------

void CustomLogSink::setHandler(CustomLogSinkHandler* handler)
{
    // Held for the whole hand-over; a null handler stops delivery, and later lines go back to the
    // buffer.
    std::lock_guard lock(mutex_);
    handler_ = handler;
    if (!handler_)
        return;
    // The drop notice goes first, because the lost lines are older than everything still buffered.
    if (const auto dropped = buffer_.dropped())
        handler_->logSink(spdlog::level::warn, formatDroppedNotice(*formatter_, dropped));
    for (auto const& [level, line] : buffer_.take())
        handler_->logSink(level, line);
}

void CustomLogSink::sink_it_(spdlog::details::log_msg const& msg)
{
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    // Without a handler, the line is copied into the buffer, because formatted is local to this
    // call.
    if (handler_)
        handler_->logSink(msg.level, viewOf(formatted));
    else
        buffer_.push(msg.level, std::string(viewOf(formatted)));
}

void CustomLogSink::flush_()
{
    // There is nothing to flush while lines are only buffered.
    if (handler_)
        handler_->flush();
}

// ---------------------------------------------------------------------------

void LocalSocketLogSink::setLocalSocketEngine(std::shared_ptr<ILocalSocketMessageEngine> engine)
{
    std::lock_guard lock(mutex_);
    // Works like CustomLogSink::setHandler, but sends only each buffered line's text, without its
    // level.
    engine_ = std::move(engine);
    if (!engine_)
        return;
    if (const auto dropped = buffer_.dropped())
        engine_->writeDataToSocket(formatDroppedNotice(*formatter_, dropped));
    for (auto const& line : buffer_.take())
        engine_->writeDataToSocket(line.second);
}

void LocalSocketLogSink::sink_it_(spdlog::details::log_msg const& msg)
{
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    // Each line is copied into a string for the engine.
    if (engine_)
        engine_->writeDataToSocket(std::string(viewOf(formatted)));
    else
        buffer_.push(msg.level, std::string(viewOf(formatted)));
}

void LocalSocketLogSink::flush_()
{
    if (engine_)
        engine_->flush();
}

} // namespace common
