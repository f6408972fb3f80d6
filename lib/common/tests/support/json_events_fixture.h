#pragma once
// Log lines as the logger process receives them: a log manager of the role
// "Attended" whose LocalSocket sink writes to a recording engine, and readers
// for the JSON events it wrote.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "common/logging/log_sinks.h"
#include "common/logging/spdlog_log_manager.h"
#include "logging_fixture.h"

class RecordingEngine : public common::ILocalSocketMessageEngine {
public:
    void writeDataToSocket(std::string const& text) override { written.push_back(text); }
    void setMessageHandler(common::ILocalSocketMessageHandler* h) override { handler = h; }
    void flush() override { ++flushes; }

    std::vector<std::string> written;
    common::ILocalSocketMessageHandler* handler = nullptr;
    int flushes = 0;
};

inline std::vector<std::string> memberNames(std::string const& json)
{
    rapidjson::Document document;
    document.Parse(json.c_str());
    std::vector<std::string> names;
    if (document.IsObject())
        for (auto const& member : document.GetObject())
            names.emplace_back(member.name.GetString());
    return names;
}

inline std::string member(std::string const& json, const char* name)
{
    rapidjson::Document document;
    document.Parse(json.c_str());
    if (!document.IsObject() || !document.HasMember(name))
        return "<missing>";
    auto const& value = document[name];
    if (value.IsString())
        return value.GetString();
    if (value.IsUint())
        return std::to_string(value.GetUint());
    return "<other>";
}

class JsonEventsTest : public LoggingTest {
protected:
    void SetUp() override
    {
        LoggingTest::SetUp();
        common::ILogManager::setSingletonInstance(common::SpdlogLogManager::create(
            "Attended", "/opt/app", common::ApplicationType::Attended, common::defaultSpdlogSinkFactories(dir / "a.log")));
        manager = static_cast<common::SpdlogLogManager*>(common::ILogManager::getSingletonInstance());
        engine = std::make_shared<RecordingEngine>();
    }

    // The JSON texts sent so far, without their line feeds, and without the
    // manager's own report line.
    std::vector<std::string> events()
    {
        std::vector<std::string> result;
        for (auto text : engine->written) {
            EXPECT_EQ(text.back(), '\n');
            text.pop_back();
            if (text.find("sinks to logger.") == std::string::npos)
                result.push_back(text);
        }
        return result;
    }

    common::SpdlogLogManager* manager = nullptr;
    std::shared_ptr<RecordingEngine> engine;
};
