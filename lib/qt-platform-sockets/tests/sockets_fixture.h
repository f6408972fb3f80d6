#pragma once
// The network platform as a role has it, for its sockets and watchers: the
// task scheduler on this (main) thread, the platform with its Qt thread, a
// machine without proxies in a temporary system root, and the test CA
// trusted through the extra CA setting.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/application/session_id.h"
#include "common/credentials/credential_storage.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "qt_test_support.h"
#include "qtplatform/proxy_authenticator.h"
#include "qtplatform/qt_core_platform.h"
#include "shared_pki.h"

class SocketsTest : public ::testing::Test {
protected:
    // The platform's Qt thread: the one its interprocess-endpoint factory
    // keeps (reached through that base's protected accessor).
    QThread* qtThread() const
    {
        struct ThreadOf : IpcQtSocketPlugin {
            static QThread* get(IpcQtSocketPlugin const& plugin) { return (plugin.*&ThreadOf::qtThread)(); }
        };
        return ThreadOf::get(*platform);
    }

    std::shared_ptr<ProxyAuthenticator> proxyAuthenticator() const
    {
        return std::static_pointer_cast<ProxyAuthenticator>(platform->getProxyAuthenticator());
    }

    // Runs the scheduler's tasks on this thread until `done` or the time-out.
    bool runUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        scheduler->runTasksUntil([&] { return !done() && std::chrono::steady_clock::now() < deadline; });
        return done();
    }

    // Lets whatever is queued run for a while (to show that nothing more comes).
    void runFor(std::chrono::milliseconds duration)
    {
        runUntil([] { return false; }, duration);
    }

    // Waits, without running tasks, until `done` or the time-out.
    static bool waitUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    }

    backend::TestPki const& pki() const { return *sharedPki(); }

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::ScopedEnv noProxies[6] = {{"http_proxy", std::nullopt},  {"HTTP_PROXY", std::nullopt},
                                        {"https_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
                                        {"all_proxy", std::nullopt},   {"ALL_PROXY", std::nullopt}};
    fixtures::ScopedEnv noDisplay{"DISPLAY", std::nullopt};
    fixtures::ScopedEnv extraCa{"HELMORA_EXTRA_CA_FILE", sharedPki() ? sharedPki()->caFile.string() : ""};
    fixtures::LogCapture log;
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        std::chrono::milliseconds(10), common::SessionId(), common::ILogger::create("TaskScheduler"));
    // Keeps the scheduler from quitting when an object's queue goes.
    std::unique_ptr<common::ITaskQueue> testQueue = scheduler->getTaskQueue("Test");
    CredentialStorage credentialStorage;
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), &credentialStorage);
    // After the platform, whose message handler it stands in for.
    QtLogCapture qtLog;
};
