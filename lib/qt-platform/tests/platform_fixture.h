#pragma once
// A network platform as a role has it: the task scheduler on this (main)
// thread, the platform's Qt thread, a machine without proxies in a temporary
// system root, and the test CA trusted through the extra CA setting.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/application/session_id.h"
#include "common/credentials/credential_storage.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fixtures/temp_dir.h"
#include "logcapture/log_capture.h"
#include "fixtures/run_tasks.h"
#include "qtplatform/ihttp_query.h"
#include "qtplatform/qt_core_platform.h"
#include "shared_pki.h"

class PlatformTest : public ::testing::Test {
protected:
    // What the handlers of one query saw, in order, as "error <name>",
    // "finished <true|false>" and "ssl <codes>".
    struct Outcome {
        std::vector<std::string> events;
        std::optional<bool> success;
        std::vector<SslError::ErrorCode> sslErrors;

        bool finished() const { return success.has_value(); }
    };

    // Installs handlers that record into `outcome`.
    static void watch(IHttpQuery& query, Outcome& outcome)
    {
        query.setErrorHandler([&outcome](IHttpQuery::Error error) { outcome.events.push_back("error " + toString(error)); });
        query.setFinishedHandler([&outcome](bool success) {
            outcome.events.push_back(success ? "finished true" : "finished false");
            outcome.success = success;
        });
        query.setSslErrorHandler([&outcome](std::vector<SslError::ErrorCode> codes) {
            std::string text = "ssl";
            for (auto code : codes)
                text += " " + std::to_string(code);
            outcome.events.push_back(text);
            outcome.sslErrors = std::move(codes);
        });
    }

    // A query for `url` whose handlers record into `outcome`.
    IHttpQuery::Ptr newQuery(std::string const& url, Outcome& outcome)
    {
        auto query = platform->createQuery();
        query->setUrl(url);
        watch(*query, outcome);
        return query;
    }

    // Runs the scheduler's tasks on this thread until `done` or the time-out.
    bool runUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return fixtures::runTasksUntil(*scheduler, done, timeout);
    }

    // Runs the scheduler's tasks until the query has finished.
    bool runUntilFinished(Outcome const& outcome, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return runUntil([&] { return outcome.finished(); }, timeout);
    }

    // Lets whatever is queued run for a while (to show that nothing more comes).
    void runFor(std::chrono::milliseconds duration)
    {
        runUntil([] { return false; }, duration);
    }

    backend::TestPki const& pki() const { return *sharedPki(); }

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::NoProxyEnv noProxies;
    fixtures::ScopedEnv extraCa{"HELMORA_EXTRA_CA_FILE", sharedPki() ? sharedPki()->caFile.string() : ""};
    fixtures::LogCapture log;
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        std::chrono::milliseconds(10), common::SessionId(), common::ILogger::create("TaskScheduler"));
    // Keeps the scheduler from quitting when the platform's queue goes.
    std::unique_ptr<common::ITaskQueue> testQueue = scheduler->getTaskQueue("Test");
    CredentialStorage credentialStorage;
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), &credentialStorage);
};
