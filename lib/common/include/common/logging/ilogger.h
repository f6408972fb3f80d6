#pragma once
// Component loggers.
//
// Every class logs through a named component logger of its own, made with
// ILogger::create("SessionController") or held in a FmtLogger. The name is the
// log facility. A component logger can be made at any time, also before the
// process has installed its log manager: what it logs until then is kept in a
// ring of the last 1000 messages and written out once the manager attaches its
// sinks.
//
// Every text is passed through util::filterSensitiveMessage() before it is
// written, so secrets wrapped as {"sensitive": "..."} never reach a sink.
//
// A line that no sink would write costs a level check and nothing more: the
// front ends ask isEnabled() before they format, copy or filter anything.
// Arguments are still evaluated at the call site, so a call site that logs a
// long text at a level usually off passes it as it is (or as something that
// formats itself), not converted.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/core.h>

#include "common/logging/log_level.h"

namespace boost::system {
class error_code;
}

namespace common {

namespace metrics {
class Record;
}

class ILogger {
public:
    virtual ~ILogger() = default;

    virtual void log(LogLevel level, std::string const& text) = 0;
    // Writes the record's JSON form as the message (metrics travel in the log stream).
    virtual void log(LogLevel level, metrics::Record const& record) = 0;
    // Logs `text` unless this same logger object logged the same text less than
    // `cooldown` ago.
    virtual void logWithCooldown(std::chrono::milliseconds cooldown, LogLevel level, std::string const& text) = 0;
    virtual LogLevel getLevel() const = 0;
    // Whether a line at `level` would be written (or kept until the log
    // manager is installed). Loggers that cannot tell say true.
    virtual bool isEnabled(LogLevel /*level*/) const { return true; }

    // printf-style front ends; the text is cut at 16383 bytes.
    void trace(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void fatal(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void errorWithCooldown(std::chrono::milliseconds cooldown, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    void warningWithCooldown(std::chrono::milliseconds cooldown, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    // A component logger named `name`; an empty name means the global logger's name.
    static std::unique_ptr<ILogger> create(std::string_view name);
    // A logger that writes under the process logger's own name.
    static std::unique_ptr<ILogger> createGlobalLogger();
};

// The fmt-style front end over a component logger. Messages are not cut.
class FmtLogger {
public:
    explicit FmtLogger(std::string const& name);
    explicit FmtLogger(std::unique_ptr<ILogger> logger);
    FmtLogger(FmtLogger&&) noexcept = default;
    FmtLogger& operator=(FmtLogger&&) noexcept = default;
    ~FmtLogger();

    ILogger* get() const { return logger_.get(); }

    template <class... Args>
    void trace(fmt::format_string<Args...> format, Args&&... args) const
    {
        write(LogLevel::trace, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) const
    {
        write(LogLevel::debug, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const
    {
        write(LogLevel::info, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void warning(fmt::format_string<Args...> format, Args&&... args) const
    {
        write(LogLevel::warning, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const
    {
        write(LogLevel::error, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void fatal(fmt::format_string<Args...> format, Args&&... args) const
    {
        write(LogLevel::fatal, format, std::forward<Args>(args)...);
    }

    // For callers that pick the level at run time.
    void logInternal(LogLevel level, std::string const& text) const;
    bool isEnabled(LogLevel level) const;

private:
    template <class... Args>
    void write(LogLevel level, fmt::format_string<Args...> format, Args&&... args) const
    {
        if (isEnabled(level))
            logInternal(level, fmt::format(format, std::forward<Args>(args)...));
    }

    std::unique_ptr<ILogger> logger_;
};

// Error codes in messages: each formats as "(<category>:<value>) <message>".
template <class ErrorCode>
struct fmt_ec {
    ErrorCode code;
};
fmt_ec(std::error_code) -> fmt_ec<std::error_code>;
fmt_ec(boost::system::error_code) -> fmt_ec<boost::system::error_code>;

// The current errno as a system error code.
struct fmt_system_error {
    std::error_code code{errno, std::system_category()};
};

std::string formatErrorCode(std::error_code const& code);
std::string formatErrorCode(boost::system::error_code const& code);

} // namespace common

// Plain formatters (no format spec), so that fmt/core.h is enough.
template <class ErrorCode>
struct fmt::formatter<common::fmt_ec<ErrorCode>> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    template <class Context>
    auto format(common::fmt_ec<ErrorCode> const& wrapped, Context& ctx) const
    {
        const std::string text = common::formatErrorCode(wrapped.code);
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};

template <>
struct fmt::formatter<common::fmt_system_error> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    template <class Context>
    auto format(common::fmt_system_error const& wrapped, Context& ctx) const
    {
        const std::string text = common::formatErrorCode(wrapped.code);
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};
