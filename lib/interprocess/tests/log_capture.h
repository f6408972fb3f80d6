/*
 * Replaces the process-wide log manager for as long as one LogCapture lives. The constructor drops
 * any current manager and all spdlog loggers, then installs a fresh manager that hands its
 * custom-JSON output to logSink. The destructor unhooks the sink before dropping everything again.
 * logSink can run on whichever thread logs, so the collected lines sit behind a mutex, and lines()
 * returns a copy rather than a reference.
 */
#pragma once
// Collects what the process logs while it lives: installs a log manager whose
// only sink hands each line, as a JSON event, to this object.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <spdlog/spdlog.h>

#include "common/logging/ilog_manager.h"
#include "common/logging/spdlog_log_manager.h"

class LogCapture : public common::CustomLogSinkHandler {
public:
    struct Line {
        std::string level;
        std::string facility;
        std::string message;
    };

    LogCapture()
    {
        // Starting from no manager and an empty spdlog registry, so the new manager's loggers are
        // made fresh and feed this sink.
        reset();
        common::SinkFactories factories;
        factories.push_back(std::make_unique<common::SpdlogSinkFactory<common::SinkType::CustomJson>>());
        common::ILogManager::setSingletonInstance(common::SpdlogLogManager::create(
            "Test", "/opt/test", common::ApplicationType::ComponentTest, factories));
        common::ILogManager::getSingletonInstance()->setCustomJsonLogSinkHandler(this);
        // Discards any line that arrived while the manager was being set up, so lines() holds only
        // what the test itself causes.
        clear();
    }
    ~LogCapture() override
    {
        // Unhooked before reset, so no sink call can reach this object while it is being
        // destroyed.
        common::ILogManager::getSingletonInstance()->setCustomJsonLogSinkHandler(nullptr);
        reset();
    }
    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    void logSink(spdlog::level::level_enum, std::string_view const& text) override
    {
        rapidjson::Document event;
        event.Parse(text.data(), text.size());
        // A missing member, a non-string member, or text that is not a JSON object each give an
        // empty string, so every call records exactly one Line.
        auto member = [&](const char* name) {
            return event.IsObject() && event.HasMember(name) && event[name].IsString()
                       ? std::string(event[name].GetString())
                       : std::string();
        };
        std::lock_guard lock(mutex_);
        lines_.push_back({member("level"), member("facility"), member("message")});
    }

    std::vector<Line> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    static void reset()
    {
        common::ILogManager::setSingletonInstance(nullptr);
        spdlog::drop_all();
    }

    // Mutable so that the const lines() can still lock it.
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};
