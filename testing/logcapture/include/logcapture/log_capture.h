#pragma once
// Collects what the process logs while it lives: installs a log manager whose
// only sink hands each line, as a JSON event, to this object. One at a time.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/logging/ilog_manager.h"

namespace fixtures {

class LogCapture : public common::CustomLogSinkHandler {
public:
    struct Line {
        std::string facility;
        std::string level;
        std::string message;
    };

    LogCapture();
    ~LogCapture() override;
    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    void logSink(spdlog::level::level_enum level, std::string_view const& text) override;

    std::vector<Line> lines() const;
    void clear();

    // How many lines of that logger and level hold `text`.
    std::size_t count(std::string_view facility, std::string_view level, std::string_view text) const;
    bool has(std::string_view facility, std::string_view level, std::string_view text) const
    {
        return count(facility, level, text) > 0;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

// Everything a capture holds as one text ("<facility> <message>" a line), for
// checking what must never be logged.
inline std::string loggedText(LogCapture const& log)
{
    std::string text;
    for (auto const& line : log.lines())
        text.append(line.facility).append(" ").append(line.message).append("\n");
    return text;
}

} // namespace fixtures
