#pragma once
// Every logging test starts from a process without a log manager and with an
// empty logger registry, as a freshly started process has.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "common/logging/ilog_manager.h"
#include "fixtures/temp_dir.h"

class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset()
    {
        common::ILogManager::setSingletonInstance(nullptr);
        spdlog::drop_all();
    }

    static std::vector<std::string> lines(std::filesystem::path const& file)
    {
        std::vector<std::string> result;
        std::string content = fixtures::readFile(file);
        std::size_t start = 0;
        while (start < content.size()) {
            const auto end = content.find('\n', start);
            result.push_back(content.substr(start, end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return result;
    }

    fixtures::TempDir dir;
};
