#pragma once
// What the watchers' tests share: a system root of their own (session file,
// notification hub) and the Qt main loop the watchers hand notices to; the
// test program's QCoreApplication comes from helmora::fixtures_qt_application.

#include <chrono>
#include <functional>

#include <QCoreApplication>

#include "fixtures/temp_dir.h"
#include "osapi/desktop_session.h"
#include "osapi/notification_hub.h"
#include "osapi/system_root.h"

namespace notices_test {

// Runs the main loop until `done` or the time-out; returns what `done`
// answered last.
inline bool runMainLoopUntil(std::function<bool()> const& done,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool met = done();
    while (!met && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        met = done();
    }
    return met;
}

// Runs what the main loop has waiting now, and what arrives within a moment.
inline void runMainLoopBriefly()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class SystemRoot {
public:
    SystemRoot() { std::filesystem::create_directories(sessionFile.parent_path()); }

    void writeSession(std::string const& content) const { fixtures::writeFile(sessionFile, content); }
    void post(osapi::Notice const& notice) const { osapi::createNotificationHub()->post(notice); }

    fixtures::TempDir dir;
    fixtures::ScopedEnv root{"HELMORA_ROOT", dir.path().string()};
    const std::filesystem::path sessionFile = osapi::systemPath(osapi::kDesktopSessionFile);
};

} // namespace notices_test
