#pragma once
// A diagnostic as a process has it: the task scheduler on this (main) thread,
// a network platform in a temporary system root without proxies, the local
// backend standing in for both probed services, and a delegate that records
// what reaches it.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QNetworkProxy>

#include <gtest/gtest.h>

#include "backend/server.h"
#include "common/application/session_id.h"
#include "common/logging/ilogger.h"
#include "service-runtime/params/command_line_params.h"
#include "common/taskscheduler/taskscheduler.h"
#include "logcapture/log_capture.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"
#include "network-checker/network_diagnostic.h"
#include "qtplatform/qt_core_platform.h"

// Every call as "<name> <result> <issue> <severity>" or "finished".
class RecordingDelegate : public corvale::networkchecker::INetworkDiagnosticDelegate {
public:
    void onNetworkTestResult(std::string const& testName, std::string const& result,
                             corvale::networkchecker::NetworkTestResultIssue issue,
                             corvale::networkchecker::NetworkTestResultSeverity severity) override
    {
        events.push_back(testName + " " + result + " " + std::to_string(static_cast<int>(issue)) + " " +
                         std::to_string(static_cast<int>(severity)));
    }
    void onFinished() override { events.push_back("finished"); }

    bool finished() const { return !events.empty() && events.back() == "finished"; }

    std::vector<std::string> events;
};

class DiagnosticTest : public ::testing::Test {
protected:
    DiagnosticTest() { EXPECT_TRUE(server.start()); }
    // A proxy found for a query stays the process's proxy.
    ~DiagnosticTest() override { QNetworkProxy::setApplicationProxy(QNetworkProxy()); }

    // The Zscaler page and both log-ingestion bases on the backend.
    corvale::networkchecker::NetworkCheckSettings settings(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return {.zscalerUrl = server.url("/zscaler/"),
                .monitoringUrlProduction = server.url("/production"),
                .monitoringUrlDevelopment = server.url("/development"),
                .transferTimeout = timeout};
    }

    std::unique_ptr<corvale::networkchecker::INetworkDiagnostic> diagnostic(
        corvale::networkchecker::NetworkCheckSettings const& settings, std::string const& baseUrl = "https://base")
    {
        params = std::make_unique<common::CommandLineParams>(std::vector<std::string>{"checker", "-BaseUrl", baseUrl},
                                                             common::IParams::AccessLevel::ReadRemove);
        auto made = corvale::networkchecker::createNetworkDiagnostic(*scheduler, *params, *platform, settings);
        made->setDelegate(&delegate);
        return made;
    }

    bool runUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return fixtures::runTasksUntil(*scheduler, done, timeout);
    }
    void runFor(std::chrono::milliseconds duration)
    {
        runUntil([] { return false; }, duration);
    }

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::NoProxyEnv noProxies;
    fixtures::LogCapture log;
    backend::Server server;
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        std::chrono::milliseconds(10), common::SessionId(), common::ILogger::create("TaskScheduler"));
    // Keeps the scheduler from quitting when a queue goes.
    std::unique_ptr<common::ITaskQueue> testQueue = scheduler->getTaskQueue("Test");
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), nullptr);
    std::unique_ptr<common::IParams> params;
    RecordingDelegate delegate;
};
