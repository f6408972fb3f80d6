/*
 * Provides component loggers over the spdlog registry. A SpdlogLogger binds to a clone of the
 * logger registered under the global name. If none exists yet, it registers a placeholder there
 * with level off and a backtrace ring so early lines are kept, and boundLogger later moves to a
 * clone of the process logger once the manager has registered one. Every write first asks
 * isEnabled, so nothing is formatted for a level no sink takes. The printf front ends of ILogger
 * format through formatPrintf, the cooldown variants drop repeats of the same text, and FmtLogger
 * forwards to the ILogger it holds.
 */
#include "spdlog_logger.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include <boost/system/error_code.hpp>
#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "common/logging/ilog_manager.h"
#include "common/logging/sensitive_filter.h"
#include "common/metrics/record.h"
#include "common/json/json_serialize.h"

namespace common {
namespace {

// The most characters a printf-style text keeps, counted after masking; for example, a
// 20000-character text keeps its first 16383.
constexpr std::size_t kPrintfLimit = 16383;

// Read from the installed manager on each call, so the name follows whichever manager is current.
std::string globalLoggerName()
{
    return ILogManager::getSingletonInstance()->getGlobalLoggerName();
}

// A clone of `source` under `name` with a ring of its own: lines already in
// the source's ring stay there and are written out once.
std::shared_ptr<spdlog::logger> cloneLogger(spdlog::logger& source, std::string const& name)
{
    auto clone = source.clone(name);
    // The clone starts with a copy of the source's ring. Disabling and re-enabling empties that
    // copy, so the same lines are not written out twice.
    if (clone->should_backtrace()) {
        clone->disable_backtrace();
        clone->enable_backtrace(kEarlyLineRing);
    }
    return clone;
}

void registerIgnoringRefusal(std::shared_ptr<spdlog::logger> const& logger)
{
    try {
        spdlog::register_logger(logger);
    } catch (spdlog::spdlog_ex const&) {
        // Another component logger of this name registered first.
    }
}

// Works in two passes. The first measures the text on a copy, since a va_list can be walked only
// once; the second writes into a string of that length, with the +1 leaving room for the
// terminating NUL. A length of zero or below, meaning an empty result or an encoding error, yields
// an empty text. Example: "%d items" with 42 measures 8 and fills 8 characters.
std::string formatPrintf(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0)
        return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    // Mask secrets first: a cut could leave half a secret in the clear.
    util::filterSensitiveMessage(text);
    if (text.size() > kPrintfLimit)
        text.resize(kPrintfLimit);
    return text;
}

// Whether `logger` writes a line at `level` anywhere, or keeps it in its ring.
bool writes(spdlog::logger const& logger, spdlog::level::level_enum level)
{
    // A ring keeps lines whatever the level, so a placeholder at off still needs the text
    // formatted.
    if (logger.should_backtrace())
        return true;
    // Otherwise the result is true only if the logger's level and at least one sink's level both
    // pass; with no sinks it is false. Example: a file sink at info and a socket sink at debug
    // give false for trace and true for debug.
    if (!logger.should_log(level))
        return false;
    auto const& sinks = logger.sinks();
    return std::any_of(sinks.begin(), sinks.end(), [level](auto const& sink) { return sink->should_log(level); });
}

} // namespace

SpdlogLogger::SpdlogLogger(std::string name) : name_(std::move(name))
{
    const std::string global = globalLoggerName();
    if (name_.empty())
        name_ = global;

    // process may be a placeholder that an earlier component registered. The clone then has level
    // off and a ring of its own, and createInternal later gives it the sinks and writes its ring
    // out. A name that is already registered is reused, so components with equal names share one
    // library logger.
    if (auto process = spdlog::get(global)) {
        logger_ = spdlog::get(name_);
        if (!logger_) {
            logger_ = cloneLogger(*process, name_);
            registerIgnoringRefusal(logger_);
        }
        return;
    }

    // No process logger yet: keep lines in the placeholder's ring.
    auto placeholder = std::make_shared<spdlog::logger>(global);
    placeholder->enable_backtrace(kEarlyLineRing);
    // At level off and with no sinks, lines go only into the ring.
    placeholder->set_level(spdlog::level::off);
    registerIgnoringRefusal(placeholder);
    // Registration may have been refused because another thread registered a logger meanwhile;
    // that logger is used instead.
    logger_ = spdlog::get(global);
    if (!logger_)
        logger_ = placeholder;
    // Set last, with release ordering, so a reader that sees true also sees logger_.
    placeholder_.store(true, std::memory_order_release);
}

SpdlogLogger::~SpdlogLogger()
{
    // The registry entry goes even if another SpdlogLogger of the same name still holds the
    // logger. That one keeps writing through its own pointer, and a later logger of that name
    // makes a fresh clone.
    if (name_ != globalLoggerName())
        spdlog::drop(name_);
}

std::shared_ptr<spdlog::logger> SpdlogLogger::boundLogger() const
{
    // Once off the placeholder, the bound logger never changes again.
    if (!placeholder_.load(std::memory_order_acquire))
        return logger_;

    std::lock_guard lock(bindMutex_);
    // Checked again under the lock, since another thread may have bound meanwhile. The returned
    // copy keeps the logger alive even if another thread rebinds.
    if (placeholder_.load(std::memory_order_relaxed)) {
        const std::string global = globalLoggerName();
        auto process = spdlog::get(global);
        // The placeholder sits under the old global name; a process logger
        // is one that the installed manager made.
        if (process && process != logger_) {
            logger_ = cloneLogger(*process, name_);
            registerIgnoringRefusal(logger_);
            placeholder_.store(false, std::memory_order_release);
        }
    }
    return logger_;
}

bool SpdlogLogger::isEnabled(LogLevel level) const
{
    auto const wanted = logLevelToSpdlogLevel(level);
    // Once bound the logger never changes: no reference to count.
    if (!placeholder_.load(std::memory_order_acquire))
        return writes(*logger_, wanted);
    return writes(*boundLogger(), wanted);
}

void SpdlogLogger::log(LogLevel level, std::string const& text)
{
    if (!isEnabled(level))
        return;
    // The text is copied because the parameter is const, and is masked before it is written.
    std::string filtered = text;
    util::filterSensitiveMessage(filtered);
    boundLogger()->log(logLevelToSpdlogLevel(level), spdlog::string_view_t(filtered));
}

void SpdlogLogger::log(LogLevel level, metrics::Record const& record)
{
    if (!isEnabled(level))
        return;
    auto logger = boundLogger();
    std::string text;
    // If serialization fails, an empty line is still written at that level.
    if (!util::json_serialize(record, text))
        text.clear();
    logger->log(logLevelToSpdlogLevel(level), spdlog::string_view_t(text));
}

// Each text is its own key, and a new text starts at time_point::min, so its first call writes.
// Example with a 5000 ms cooldown: a write at t=0 stores 5000, a call at 3000 is dropped, and a
// call at 6000 writes and stores 11000. Texts that are dropped still occupy table entries.
void SpdlogLogger::logWithCooldown(std::chrono::milliseconds cooldown, LogLevel level, std::string const& text)
{
    if (!isEnabled(level))
        return;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(cooldownMutex_);

    auto it = cooldowns_.find(text);
    if (it == cooldowns_.end()) {
        // Once kCooldownCapacity texts are stored, each new text costs a scan of the whole table
        // for the earliest end time.
        if (cooldowns_.size() >= kCooldownCapacity) {
            // Forget the text whose cooldown ends first.
            auto oldest = std::min_element(cooldowns_.begin(), cooldowns_.end(),
                                           [](auto const& a, auto const& b) { return a.second < b.second; });
            cooldowns_.erase(oldest);
            if (!cooldownOverflowReported_) {
                cooldownOverflowReported_ = true;
                // Uses log rather than logWithCooldown because cooldownMutex_ is held here and is
                // not recursive; this warning is given only once per logger.
                log(LogLevel::warning, "Cooldown table full, forgetting the oldest texts");
            }
        }
        it = cooldowns_.emplace(text, std::chrono::steady_clock::time_point::min()).first;
    }
    if (it->second < now) {
        it->second = now + cooldown;
        log(level, text);
    }
}

LogLevel SpdlogLogger::getLevel() const
{
    // Reports the bound logger's own level, not its sinks'. Before createInternal raises loggers
    // to trace, a logger bound to the placeholder or a clone of it reports what
    // spdlogLevelToLogLevel makes of off.
    return spdlogLevelToLogLevel(boundLogger()->level());
}

// ---------------------------------------------------------------------------
// printf-style front ends

#define HELMORA_PRINTF_FRONT_END(method, level)              \
    void ILogger::method(const char* format, ...)            \
    {                                                        \
        if (!isEnabled(level))                               \
            return;                                          \
        va_list args;                                        \
        va_start(args, format);                              \
        std::string text = formatPrintf(format, args);       \
        va_end(args);                                        \
        log(level, text);                                    \
    }

// Each expansion defines one ILogger method that checks isEnabled before touching the arguments,
// so a disabled level costs no formatting. The text is masked and capped by formatPrintf and then
// passed to the virtual log.
HELMORA_PRINTF_FRONT_END(trace, LogLevel::trace)
HELMORA_PRINTF_FRONT_END(debug, LogLevel::debug)
HELMORA_PRINTF_FRONT_END(info, LogLevel::info)
HELMORA_PRINTF_FRONT_END(warning, LogLevel::warning)
HELMORA_PRINTF_FRONT_END(error, LogLevel::error)
HELMORA_PRINTF_FRONT_END(fatal, LogLevel::fatal)
#undef HELMORA_PRINTF_FRONT_END

void ILogger::errorWithCooldown(std::chrono::milliseconds cooldown, const char* format, ...)
{
    if (!isEnabled(LogLevel::error))
        return;
    va_list args;
    va_start(args, format);
    std::string text = formatPrintf(format, args);
    va_end(args);
    // The formatted text is the cooldown key, so texts that differ only in a number, such as
    // "retry 1" and "retry 2", are cooled down separately; warningWithCooldown works the same way.
    logWithCooldown(cooldown, LogLevel::error, text);
}

void ILogger::warningWithCooldown(std::chrono::milliseconds cooldown, const char* format, ...)
{
    if (!isEnabled(LogLevel::warning))
        return;
    va_list args;
    va_start(args, format);
    std::string text = formatPrintf(format, args);
    va_end(args);
    logWithCooldown(cooldown, LogLevel::warning, text);
}

std::unique_ptr<ILogger> ILogger::create(std::string_view name)
{
    // An empty name binds to the global logger name, as the constructor does.
    return std::make_unique<SpdlogLogger>(std::string(name));
}

std::unique_ptr<ILogger> ILogger::createGlobalLogger()
{
    // The name is read now; the destructor compares against whatever global name is current when
    // it runs.
    return std::make_unique<SpdlogLogger>(globalLoggerName());
}

// ---------------------------------------------------------------------------

FmtLogger::FmtLogger(std::string const& name) : logger_(ILogger::create(name)) {}

FmtLogger::FmtLogger(std::unique_ptr<ILogger> logger) : logger_(std::move(logger)) {}

FmtLogger::~FmtLogger() = default;

void FmtLogger::logInternal(LogLevel level, std::string const& text) const
{
    // The text arrives already formatted; masking and the level check happen in the logger it is
    // forwarded to.
    logger_->log(level, text);
}

bool FmtLogger::isEnabled(LogLevel level) const
{
    return logger_->isEnabled(level);
}

std::string formatErrorCode(std::error_code const& code)
{
    // Produces "(category:value) message"; for example, a category named system with value 5 gives
    // "(system:5)" followed by its message. The boost overload below has the same shape.
    return fmt::format("({}:{}) {}", code.category().name(), code.value(), code.message());
}

std::string formatErrorCode(boost::system::error_code const& code)
{
    return fmt::format("({}:{}) {}", code.category().name(), code.value(), code.message());
}

} // namespace common
