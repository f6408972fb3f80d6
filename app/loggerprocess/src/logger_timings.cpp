/*
 * Builds the waits of the logger process from their defaults plus overrides written as
 * comma-separated "<name>=<milliseconds>" entries. field() maps an entry's name to the matching
 * member of the struct being filled. parse() splits the text at commas and looks up each name. It
 * converts the value with std::from_chars and writes only whole, positive numbers.
 * fromEnvironment() feeds it the environment variable, treating an unset variable as empty, and
 * logs every rejected entry.
 */
#include "logger_timings.h"

#include <charconv>
#include <cstdlib>
#include <utility>

#include <QLoggingCategory>

namespace loggerprocess {

namespace {

Q_LOGGING_CATEGORY(LoggerTimingsLog, "LoggerProcess", QtDebugMsg)

constexpr char kVariable[] = "HELMORA_LOGGER_TIMINGS";

// Exact, case-sensitive match; null for an unknown name, which parse() then rejects.
std::chrono::milliseconds* field(LoggerTimings& timings, std::string_view name)
{
    std::pair<std::string_view, std::chrono::milliseconds*> const fields[] = {
        {"batch", &timings.batch},
        {"resend", &timings.resend},
        {"resendLimit", &timings.resendLimit},
        {"ownerWait", &timings.ownerWait},
        {"uploadTimeout", &timings.uploadTimeout},
        {"flushDeadline", &timings.flushDeadline},
        {"updaterWaitAtStart", &timings.updaterWaitAtStart},
        {"updaterWaitAtFlush", &timings.updaterWaitAtFlush},
        {"updaterPoll", &timings.updaterPoll},
    };
    for (auto const& [key, value] : fields)
        if (key == name)
            return value;
    return nullptr;
}

} // namespace

LoggerTimings LoggerTimings::parse(std::string_view overrides, std::function<void(std::string const&)> const& reject)
{
    LoggerTimings timings;
    while (!overrides.empty()) {
        auto const comma = overrides.find(',');
        auto const entry = overrides.substr(0, comma);
        // With no comma left the rest becomes empty and the loop ends, so "batch=200," and
        // ",,batch=200" both yield one entry. A later entry for the same name overwrites an
        // earlier one.
        overrides = comma == std::string_view::npos ? std::string_view{} : overrides.substr(comma + 1);
        if (entry.empty())
            continue;

        auto const equals = entry.find('=');
        auto* const target = equals == std::string_view::npos ? nullptr : field(timings, entry.substr(0, equals));
        auto const text = equals == std::string_view::npos ? std::string_view{} : entry.substr(equals + 1);
        long long milliseconds = 0;
        // from_chars takes no '+', spaces or units, so "batch=200ms" stops at "m" and is rejected
        // by the end check below. A value past long long's range reports an error. "batch=0" and
        // "batch=-5" parse but fail the positive test.
        auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
        if (!target || error != std::errc{} || end != text.data() + text.size() || milliseconds <= 0) {
            reject(std::string(entry));
            continue;
        }
        *target = std::chrono::milliseconds(milliseconds);
    }
    return timings;
}

LoggerTimings LoggerTimings::fromEnvironment()
{
    char const* const value = std::getenv(kVariable);
    return parse(value ? value : "", [](std::string const& entry) {
        qCWarning(LoggerTimingsLog) << kVariable << "entry ignored:" << QString::fromStdString(entry);
    });
}

} // namespace loggerprocess
