#pragma once
// The world of a component that talks HTTP through the network platform, for
// the tests of the libraries above the platform: the task scheduler on this
// (main) thread, the platform's Qt thread, a machine without proxies in a
// temporary system root, the log captured, and the local backend listening
// on loopback, plain and TLS, its test CA trusted through the extra CA
// setting.
//
// The scheduler's clock may run faster than real time, so that delays of
// seconds pass in a fraction of that; clock() tells the scheduler's time on
// any thread, also on the backend's, to time when requests arrived.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend/server.h"
#include "common/application/session_id.h"
#include "common/credentials/credential_storage.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"
#include "logcapture/log_capture.h"
#include "qtplatform/host_validator.h"
#include "qtplatform/qt_core_platform.h"
#include "shared_pki.h"

// Scheduler time running `speed` times faster than the steady clock.
class FastTaskClock final : public common::ITaskClock {
public:
    explicit FastTaskClock(int speed) : speed_(speed) {}

    std::chrono::steady_clock::time_point now() const override
    {
        return start_ + (std::chrono::steady_clock::now() - start_) * speed_;
    }
    void sleepFor(std::chrono::milliseconds duration) override
    {
        std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(duration) / speed_);
    }

private:
    const int speed_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The process-wide host allow-list holds `patterns` while this lives; then it
// allows every host again.
class AllowedHosts {
public:
    explicit AllowedHosts(std::vector<std::string> const& patterns)
    {
        HostValidator::instance().setAllowedHostPatterns(patterns);
    }
    ~AllowedHosts() { HostValidator::instance().setAllowedHostPatterns({}); }
    AllowedHosts(AllowedHosts const&) = delete;
    AllowedHosts& operator=(AllowedHosts const&) = delete;
};

class NetworkClientTest : public ::testing::Test {
protected:
    explicit NetworkClientTest(int clockSpeed = 1) : clock_(std::make_shared<FastTaskClock>(clockSpeed)) {}

    ~NetworkClientTest() override
    {
        server.stop();
        platform.reset();
    }

    void SetUp() override
    {
        ASSERT_NE(sharedPki(), nullptr) << "cannot make the test certificates";
        ASSERT_TRUE(server.start());
    }

    // Runs the scheduler's tasks on this thread until `done` or the time-out.
    bool runUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return fixtures::runTasksUntil(*scheduler, done, timeout);
    }

    // Lets whatever is queued run for a while of real time (to show that nothing more comes).
    void runFor(std::chrono::milliseconds duration)
    {
        runUntil([] { return false; }, duration);
    }

    // The messages logged at error level so far, in order.
    std::vector<std::string> errorsLogged() const
    {
        std::vector<std::string> errors;
        for (auto const& line : log.lines())
            if (line.level == "error")
                errors.push_back(line.message);
        return errors;
    }

    // The scheduler's time now.
    std::chrono::steady_clock::time_point clock() const { return clock_->now(); }

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::NoProxyEnv noProxies;
    fixtures::ScopedEnv extraCa{"HELMORA_EXTRA_CA_FILE", sharedPki() ? sharedPki()->caFile.string() : ""};
    fixtures::LogCapture log;

private:
    std::shared_ptr<FastTaskClock> clock_;

protected:
    std::shared_ptr<common::TaskScheduler> scheduler =
        common::TaskScheduler::create(std::chrono::milliseconds(10), common::SessionId(),
                                      common::ILogger::create("TaskScheduler"),
                                      {.clock = clock_, .desktopSession = nullptr});
    // Keeps the scheduler from quitting when a component's queue goes.
    std::unique_ptr<common::ITaskQueue> testQueue = scheduler->getTaskQueue("Test");
    CredentialStorage credentialStorage;
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), &credentialStorage);
    backend::Server server{{.tls = sharedPki() ? std::optional(sharedPki()->server) : std::nullopt}};
};
