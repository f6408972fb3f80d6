#pragma once
// What the library object shares with its sessions: the log and the library
// listener. Sessions keep it alive, so a session may outlive its library object.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/core.h>

#include "qvxmedialib/wendrix.h"

namespace wendrix {

class Log {
public:
    enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4 };

    void setListener(qvxmedialib::ILoggerListener* listener);
    void setLevel(std::uint8_t level)
    {
        level_.store(level >= '0' && level <= '9' ? static_cast<std::uint8_t>(level - '0') : level);
    }
    bool enabled(Level level) const { return static_cast<std::uint8_t>(level) <= level_.load(); }
    void write(Level level, std::string const& text);

    template <class... Args>
    void error(fmt::format_string<Args...> format, Args&&... args)
    {
        print(Level::Error, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void warn(fmt::format_string<Args...> format, Args&&... args)
    {
        print(Level::Warn, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void info(fmt::format_string<Args...> format, Args&&... args)
    {
        print(Level::Info, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args)
    {
        print(Level::Debug, format, std::forward<Args>(args)...);
    }

private:
    template <class... Args>
    void print(Level level, fmt::format_string<Args...> format, Args&&... args)
    {
        if (enabled(level))
            write(level, fmt::format(format, std::forward<Args>(args)...));
    }

    std::atomic<std::uint8_t> level_{4};
    // Held while the listener runs, so a listener set to null is not called afterwards.
    std::recursive_mutex mutex_;
    qvxmedialib::ILoggerListener* listener_ = nullptr;
};

class LibraryContext {
public:
    Log log;

    void setListener(qvxmedialib::IWendrixListener* listener);
    void reportLibError(qvxmedialib::ErrorCode code, std::string const& text);

private:
    std::recursive_mutex mutex_;
    qvxmedialib::IWendrixListener* listener_ = nullptr;
};

} // namespace wendrix
