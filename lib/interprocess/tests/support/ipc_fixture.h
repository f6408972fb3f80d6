#pragma once
// An endpoint's world for the transport's tests: the task scheduler on this
// (main) thread, a Qt thread for the transports, a temporary system root with
// its socket folder, the log captured, and an observer that records every
// notification in order.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include "common/application/session_id.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "osapi/local_peer.h"
#include "logcapture/log_capture.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"
#include "interprocess/iipc_controller.h"
#include "ipcqt/proxy_controller.h"

// Every notification as "listening <path>", "failed <path>", "connected
// <peer>", "disconnected <peer>" or "message <type> <json>".
class RecordingClient : public interprocess::IIpcControllerClient {
public:
    void onIpcServerListening(std::string const& path) override { record("listening " + path); }
    void onIpcServerListenFailed(std::string const& path) override { record("failed " + path); }
    void onIpcClientConnected(std::string const& peer) override { record("connected " + peer); }
    void onIpcClientDisconnected(std::string const& peer) override { record("disconnected " + peer); }
    void onIpcClientMessageReceived(common::ApplicationType const& from, std::string const& json) override
    {
        record("message " + std::to_string(static_cast<int>(from)) + " " + json);
    }

    std::size_t count(std::string const& event) const { return std::count(events.begin(), events.end(), event); }
    bool has(std::string const& event) const { return count(event) > 0; }

    std::vector<std::string> events;
    // Notifications that did not run on the thread that made the recorder.
    int offThread = 0;

private:
    void record(std::string event)
    {
        if (std::this_thread::get_id() != owner_)
            ++offThread;
        events.push_back(std::move(event));
    }

    std::thread::id owner_ = std::this_thread::get_id();
};

class IpcTest : public ::testing::Test {
protected:
    static constexpr const char* kInstallation = "inst-1";

    IpcTest() { std::filesystem::create_directories(root / "var/tmp"); }

    // An endpoint on this fixture's Qt thread, with the recorder registered.
    std::unique_ptr<ProxyController> endpoint(std::string const& name, RecordingClient& recorder,
                                              common::util::LocalPeerCheck peerCheck = common::util::isTrustedLocalPeer,
                                              ipcqt::Limits limits = {}, interprocess::PeerAdmission admission = {})
    {
        auto controller =
            std::make_unique<ProxyController>(name, kInstallation, scheduler->getTaskQueue("IpcController"),
                                              &qtThread.thread, std::move(peerCheck), limits, std::move(admission));
        controller->addObserver(&recorder);
        return controller;
    }

    static std::string socketPath(std::string const& name)
    {
        return interprocess::getSocketString(name, kInstallation);
    }

    // Runs the scheduler's tasks on this thread until `done` or the time-out.
    bool runUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return fixtures::runTasksUntil(*scheduler, done, timeout);
    }
    void runFor(std::chrono::milliseconds duration)
    {
        runUntil([] { return false; }, duration);
    }

    // Keeps the transports' Qt thread busy until `release` is ready: what
    // comes meanwhile waits for it.
    void holdQtThread(std::shared_future<void> release)
    {
        auto* context = new QObject;
        context->moveToThread(&qtThread.thread);
        std::promise<void> held;
        QMetaObject::invokeMethod(
            context,
            [&held, release, context] {
                held.set_value();
                release.wait();
                context->deleteLater();
            },
            Qt::QueuedConnection);
        held.get_future().wait();
    }

    struct QtThread {
        QtThread() { thread.start(); }
        ~QtThread()
        {
            thread.quit();
            thread.wait();
        }
        QThread thread;
    };

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::LogCapture log;
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        std::chrono::milliseconds(10), common::SessionId(), common::ILogger::create("TaskScheduler"));
    // Keeps the scheduler from quitting when an endpoint's queue goes.
    std::unique_ptr<common::ITaskQueue> testQueue = scheduler->getTaskQueue("Test");
    QtThread qtThread;
};
