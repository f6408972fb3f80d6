#include "log_formatters.h"

#include <ctime>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>

#include "common/logging/json_log_event.h"
#include "common/logging/spdlog_log_manager.h"
#include "common/metrics/record.h"
#include "common/json/json_serialize.h"

namespace common {
namespace {

std::string_view payloadOf(spdlog::details::log_msg const& msg)
{
    return {msg.payload.data(), msg.payload.size()};
}

void append(spdlog::memory_buf_t& dest, std::string_view text)
{
    dest.append(text.data(), text.data() + text.size());
}

// %*: the message, or a metric record's readable form. Runs under the file
// sink's lock, so a text that is not a record is written unchanged and no
// error is logged from here.
class FileMessageFlag final : public spdlog::custom_flag_formatter {
public:
    void format(spdlog::details::log_msg const& msg, std::tm const&, spdlog::memory_buf_t& dest) override
    {
        const auto text = payloadOf(msg);
        metrics::Record record;
        if (!text.empty() && text.front() == '{' && metrics::parseRecord(text, record))
            append(dest, record.toMessage());
        else
            append(dest, text);
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<FileMessageFlag>(); }
};

// %{ in the file: the role's logger name as it was when the sink was made.
class AppNameFlag final : public spdlog::custom_flag_formatter {
public:
    explicit AppNameFlag(std::string name) : name_(std::move(name)) {}
    void format(spdlog::details::log_msg const&, std::tm const&, spdlog::memory_buf_t& dest) override
    {
        append(dest, name_);
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<AppNameFlag>(name_); }

private:
    std::string name_;
};

// %}: the effective user id as it was when the sink was made.
class UserIdFlag final : public spdlog::custom_flag_formatter {
public:
    UserIdFlag() : uid_(std::to_string(::geteuid())) {}
    void format(spdlog::details::log_msg const&, std::tm const&, spdlog::memory_buf_t& dest) override
    {
        append(dest, uid_);
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UserIdFlag>(*this); }

private:
    std::string uid_;
};

// %{ in the JSON sinks: the whole line as a JSON log event.
class JsonEventFlag final : public spdlog::custom_flag_formatter {
public:
    void format(spdlog::details::log_msg const& msg, std::tm const&, spdlog::memory_buf_t& dest) override
    {
        JsonLogEvent event;
        event.message = std::string(payloadOf(msg));
        if (!event.message.empty() && event.message.front() == '{') {
            metrics::Record record;
            // Logs a parse error through the "json_deserialize" logger; that
            // line re-enters this sink and goes out first.
            if (persistence::json_deserialize(event.message, record)) {
                event.message = record.toMessage();
                event.tag = std::move(record.tag);
                event.values = std::move(record.values);
            }
        }
        const auto level = spdlog::level::to_string_view(msg.level);
        event.level.assign(level.data(), level.size());
        event.time = formatLogEventTime(msg.time, false);
        event.utcTime = formatLogEventTime(msg.time, true);
        event.facility.assign(msg.logger_name.data(), msg.logger_name.size());

        auto* manager = ILogManager::getSingletonInstance();
        event.sessionId = manager->getSessionId();
        event.app = manager->getGlobalLoggerName();
        event.processId = std::to_string(::getpid());
        auto* spdlogManager = dynamic_cast<SpdlogLogManager*>(manager);
        event.threadId = spdlogManager && msg.thread_id == spdlogManager->creatorThread()
                             ? std::string("Main")
                             : std::to_string(msg.thread_id);

        std::string json;
        if (util::json_serialize(event, json))
            append(dest, json);
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<JsonEventFlag>(); }
};

} // namespace

std::unique_ptr<spdlog::formatter> makeFileFormatter(std::string const& globalLoggerName)
{
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n");
    formatter->add_flag<FileMessageFlag>('*');
    formatter->add_flag<AppNameFlag>('{', globalLoggerName);
    formatter->add_flag<UserIdFlag>('}');
    formatter->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%}] [%P] [%t] [%l] [%{] [%n] %*");
    return formatter;
}

std::unique_ptr<spdlog::formatter> makeJsonEventFormatter()
{
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n");
    formatter->add_flag<JsonEventFlag>('{');
    formatter->set_pattern("%{");
    return formatter;
}

} // namespace common
