#pragma once
// The component logger bound to a logger of the spdlog registry.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/logging/ilogger.h"

namespace common {

class SpdlogLogger final : public ILogger {
public:
    // The most texts one logger remembers for logWithCooldown.
    static constexpr std::size_t kCooldownCapacity = 1024;

    explicit SpdlogLogger(std::string name);
    ~SpdlogLogger() override;

    void log(LogLevel level, std::string const& text) override;
    void log(LogLevel level, metrics::Record const& record) override;
    void logWithCooldown(std::chrono::milliseconds cooldown, LogLevel level, std::string const& text) override;
    LogLevel getLevel() const override;
    bool isEnabled(LogLevel level) const override;

private:
    // The bound library logger; moves from the placeholder to a clone of the
    // process logger once the process logger exists.
    std::shared_ptr<spdlog::logger> boundLogger() const;

    std::string name_;
    mutable std::shared_ptr<spdlog::logger> logger_;
    mutable std::atomic<bool> placeholder_{false};
    mutable std::mutex bindMutex_;
    std::mutex cooldownMutex_;
    std::map<std::string, std::chrono::steady_clock::time_point> cooldowns_;
    bool cooldownOverflowReported_ = false;
};

// The placeholder's ring size: how many early lines each logger keeps.
constexpr std::size_t kEarlyLineRing = 1000;

} // namespace common
