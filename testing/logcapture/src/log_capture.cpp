#include "logcapture/log_capture.h"

#include <algorithm>

#include <rapidjson/document.h>
#include <spdlog/spdlog.h>

#include "common/logging/spdlog_log_manager.h"

namespace fixtures {
namespace {

// Back to a process without a log manager and with an empty logger registry.
void resetLogging()
{
    common::ILogManager::setSingletonInstance(nullptr);
    spdlog::drop_all();
}

} // namespace

// Loggers made before the capture keep their place in the registry, so the
// capture's sink reaches them too.
LogCapture::LogCapture()
{
    common::SinkFactories factories;
    factories.push_back(std::make_unique<common::SpdlogSinkFactory<common::SinkType::CustomJson>>());
    common::ILogManager::setSingletonInstance(
        common::SpdlogLogManager::create("Test", "/opt/test", common::ApplicationType::ComponentTest, factories));
    common::ILogManager::getSingletonInstance()->setCustomJsonLogSinkHandler(this);
    clear(); // the manager's own report line
}

LogCapture::~LogCapture()
{
    common::ILogManager::getSingletonInstance()->setCustomJsonLogSinkHandler(nullptr);
    resetLogging();
}

void LogCapture::logSink(spdlog::level::level_enum, std::string_view const& text)
{
    rapidjson::Document event;
    event.Parse(text.data(), text.size());
    auto member = [&](const char* name) {
        return event.IsObject() && event.HasMember(name) && event[name].IsString()
                   ? std::string(event[name].GetString(), event[name].GetStringLength())
                   : std::string();
    };
    std::lock_guard lock(mutex_);
    lines_.push_back({member("facility"), member("level"), member("message")});
}

std::vector<LogCapture::Line> LogCapture::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

void LogCapture::clear()
{
    std::lock_guard lock(mutex_);
    lines_.clear();
}

std::size_t LogCapture::count(std::string_view facility, std::string_view level, std::string_view text) const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](Line const& line) {
        return line.facility == facility && line.level == level && line.message.find(text) != std::string::npos;
    }));
}

} // namespace fixtures
