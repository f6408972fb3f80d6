#pragma once
// A role's network platform for these tests: the task scheduler on this
// (main) thread, the platform's Qt thread, a machine without proxies in a
// temporary system root, and what the process logs captured.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "common/application/session_id.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "qtplatform/qt_core_platform.h"

class NetworkTest : public ::testing::Test {
protected:
    // Runs the scheduler's tasks on this thread until `done` or the time-out.
    bool runUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        scheduler->runTasksUntil([&] { return !done() && std::chrono::steady_clock::now() < deadline; });
        return done();
    }

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::ScopedEnv noProxies[6] = {{"http_proxy", std::nullopt},  {"HTTP_PROXY", std::nullopt},
                                        {"https_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
                                        {"all_proxy", std::nullopt},   {"ALL_PROXY", std::nullopt}};
    fixtures::LogCapture log;
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        std::chrono::milliseconds(10), common::SessionId(), common::ILogger::create("TaskScheduler"));
    // Keeps the scheduler from quitting when the platform's queue goes.
    std::unique_ptr<common::ITaskQueue> testQueue = scheduler->getTaskQueue("Test");
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), nullptr);
};
