#pragma once
// Captures what the process logs while a test runs: installs a log manager
// that writes every level to a file in a temporary folder, and reads the
// lines back as level, component and message.

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "common/logging/ilog_manager.h"
#include "common/logging/spdlog_log_manager.h"
#include "fixtures/temp_dir.h"

struct LoggedLine {
    std::string level;
    std::string component;
    std::string message;
};

class LogCapture {
public:
    LogCapture()
    {
        reset();
        common::SinkFactories factories;
        factories.push_back(std::make_unique<common::SpdlogSinkFactory<common::SinkType::File>>(file()));
        common::ILogManager::setSingletonInstance(common::SpdlogLogManager::create(
            "Test", "/opt/app", common::ApplicationType::ComponentTest, factories));
        common::ILogManager::getSingletonInstance()->setLevel(common::SinkType::File, common::LogLevel::trace);
    }
    ~LogCapture() { reset(); }
    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    std::vector<LoggedLine> lines() const
    {
        static const std::regex pattern(
            R"(^\[[^\]]*\] \[[^\]]*\] \[[^\]]*\] \[[^\]]*\] \[([^\]]*)\] \[[^\]]*\] \[([^\]]*)\] (.*)$)");
        std::vector<LoggedLine> result;
        const auto content = fixtures::readFile(file());
        std::size_t start = 0;
        while (start < content.size()) {
            const auto end = std::min(content.find('\n', start), content.size());
            const auto line = content.substr(start, end - start);
            std::smatch match;
            if (std::regex_match(line, match, pattern))
                result.push_back({match[1], match[2], match[3]});
            start = end + 1;
        }
        return result;
    }

    // The messages that contain `text`, at `level` when one is given.
    std::vector<LoggedLine> find(std::string const& text, std::string const& level = {}) const
    {
        std::vector<LoggedLine> found;
        for (auto& line : lines())
            if (line.message.find(text) != std::string::npos && (level.empty() || line.level == level))
                found.push_back(line);
        return found;
    }

    // Everything logged, one text, for checking what must never appear.
    std::string all() const { return fixtures::readFile(file()); }

private:
    std::filesystem::path file() const { return dir_ / "test.log"; }
    static void reset()
    {
        common::ILogManager::setSingletonInstance(nullptr);
        spdlog::drop_all();
    }

    fixtures::TempDir dir_;
};
