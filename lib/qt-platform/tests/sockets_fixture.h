#pragma once
// The platform fixture of the network platform's tests (platform_fixture.h:
// scheduler, platform, system root, test CA), with what the tests of its
// sockets and watchers need besides: the platform's Qt thread, and Qt's log
// lines by category.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QNetworkProxy>
#include <QThread>

#include "fixtures/child_process.h"
#include "platform_fixture.h"
#include "qt_test_support.h"

class SocketsTest : public PlatformTest {
protected:
    // The process's application proxy, which WebSockets change, is put back.
    ~SocketsTest() override { QNetworkProxy::setApplicationProxy(applicationProxy); }

    // The platform's Qt thread.
    QThread* qtThread() const { return platform->qtThread(); }

    // Waits, without running tasks, until `done` or the time-out.
    static bool waitUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return fixtures::eventually(done, timeout);
    }

    QNetworkProxy const applicationProxy = QNetworkProxy::applicationProxy();
    // The console user comes from the desktop-session file alone.
    fixtures::ScopedEnv noDisplay{"DISPLAY", std::nullopt};
    // After the platform, whose message handler it stands in for.
    QtLogCapture qtLog;
};
