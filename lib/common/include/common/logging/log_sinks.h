#pragma once
// The sinks the log manager makes that are this program's own.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <spdlog/sinks/base_sink.h>

#include "common/logging/ilog_manager.h"

namespace common {

// Lines kept while nobody can take them: bounded, the oldest go first.
class EarlyLineBuffer {
public:
    static constexpr std::size_t kCapacity = 10000;

    void push(spdlog::level::level_enum level, std::string line);
    // Moves the kept lines out, in order; resets the drop count.
    std::deque<std::pair<spdlog::level::level_enum, std::string>> take();
    // How many lines were dropped since the last take().
    std::size_t dropped() const { return dropped_; }

private:
    std::deque<std::pair<spdlog::level::level_enum, std::string>> lines_;
    std::size_t dropped_ = 0;
};

// The rotating log file. Opened without following a symbolic link, created
// with mode 0644 (set on the open descriptor, whatever the umask). Writes go
// straight to the file, so nothing is lost when the process dies.
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Throws spdlog::spdlog_ex when the file cannot be opened.
    RotatingFileSink(std::filesystem::path path, std::size_t maxSize, std::size_t maxFiles);
    ~RotatingFileSink() override;

    // "<stem>.<index><extension>" beside the file; index 0 is the file itself.
    static std::filesystem::path rotatedName(std::filesystem::path const& path, std::size_t index);

protected:
    void sink_it_(spdlog::details::log_msg const& msg) override;
    void flush_() override {}

private:
    void open(bool truncate);
    void rotate();

    std::filesystem::path path_;
    std::size_t maxSize_;
    std::size_t maxFiles_;
    std::size_t currentSize_ = 0;
    int fd_ = -1;
};

// Hands formatted lines to a handler; keeps them while there is none.
class CustomLogSink final : public spdlog::sinks::base_sink<std::recursive_mutex> {
public:
    // Sets the handler and hands it every kept line in order; null detaches.
    void setHandler(CustomLogSinkHandler* handler);

protected:
    void sink_it_(spdlog::details::log_msg const& msg) override;
    void flush_() override;

private:
    CustomLogSinkHandler* handler_ = nullptr;
    EarlyLineBuffer buffer_;
};

// Sends JSON log events to the logger process through the log socket's
// client end; keeps them until that exists.
class LocalSocketLogSink final : public spdlog::sinks::base_sink<std::recursive_mutex> {
public:
    void setLocalSocketEngine(std::shared_ptr<ILocalSocketMessageEngine> engine);

protected:
    void sink_it_(spdlog::details::log_msg const& msg) override;
    void flush_() override;

private:
    std::shared_ptr<ILocalSocketMessageEngine> engine_;
    EarlyLineBuffer buffer_;
};

// The notice that stands in for lines a bounded buffer dropped.
std::string droppedLinesNotice(std::size_t count);

} // namespace common
