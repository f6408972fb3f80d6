/*
 * Receives log lines as JSON through the custom JSON sink of a freshly installed SpdlogLogManager,
 * keeps the facility, level and message of each, and lets tests search them under a mutex from any
 * thread. The constructor replaces the singleton log manager and clears the line that manager logs
 * about itself. The destructor detaches the handler, empties the singleton and drops all spdlog
 * loggers.
 */
#pragma once
// Installs a log manager whose lines come back to the test, for as long as the
// capture lives.

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>
#include <spdlog/spdlog.h>

#include "common/logging/spdlog_log_manager.h"

class LogCapture : public common::CustomLogSinkHandler {
public:
    struct Line {
        std::string facility;
        std::string level;
        std::string message;
    };

    LogCapture()
    {
        common::SinkFactories factories;
        factories.push_back(std::make_unique<common::SpdlogSinkFactory<common::SinkType::CustomJson>>());
        common::ILogManager::setSingletonInstance(common::SpdlogLogManager::create(
            "Test", "/opt/app", common::ApplicationType::Attended, factories));
        common::ILogManager::getSingletonInstance()->setCustomJsonLogSinkHandler(this);
        clear(); // the manager's own report line
    }

    ~LogCapture() override
    {
        common::ILogManager::getSingletonInstance()->setCustomJsonLogSinkHandler(nullptr);
        common::ILogManager::setSingletonInstance(nullptr);
        spdlog::drop_all();
    }

    void logSink(spdlog::level::level_enum, std::string_view const& text) override
    {
        rapidjson::Document event;
        event.Parse(text.data(), text.size());
        // Lines that are not JSON objects are skipped; the member lookups below expect facility,
        // level and message to be strings.
        if (event.HasParseError() || !event.IsObject())
            return;
        std::lock_guard lock(mutex_);
        lines_.push_back({event["facility"].GetString(), event["level"].GetString(), event["message"].GetString()});
    }

    std::vector<Line> lines() const
    {
        std::lock_guard lock(mutex_);
        // Returns a copy, so callers read it without holding the lock.
        return lines_;
    }

    void clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

    // How many lines of that logger and level hold `text`.
    std::size_t count(std::string_view facility, std::string_view level, std::string_view text) const
    {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](Line const& line) {
            // Facility and level must match exactly, but text only has to occur somewhere in the
            // message, so tests can check the start of a longer error.
            return line.facility == facility && line.level == level && line.message.find(text) != std::string::npos;
        }));
    }

    bool has(std::string_view facility, std::string_view level, std::string_view text) const
    {
        return count(facility, level, text) > 0;
    }

private:
    // Mutable so that the const count can lock it.
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};
