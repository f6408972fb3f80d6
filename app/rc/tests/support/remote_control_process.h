/*
 * Builds a bundle under a temporary root pointed to by HELMORA_ROOT, copies the remote-control
 * executable and a picture into it, and starts it as a child process with the installation id and
 * a service type. A test first opens a listening service with listeningService, whose observer is
 * the recorder. It then drives the scheduler with runUntil so that connections and messages reach
 * the recorder. Further helpers read the recorded messages, the process's exit status and the
 * parameter file under the root.
 */
#pragma once
// The remote-control process as a service starts it: the role executable in
// a bundle under a temporary system root, connecting to a test-side service
// on the real interprocess transport, which records what the process sends.

#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/application/session_id.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fixtures/child_process.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "interprocess/messages/ipcmessages.h"
#include "osapi/privacy_permissions.h"
#include "osapi/system_root.h"
#include "qtplatform/qt_core_platform.h"

namespace rc::test {

namespace fs = std::filesystem;
namespace ipc = interprocess::ipcmessages;
using namespace std::chrono_literals;
using common::ApplicationType;


// Given both to the service and to the process on its command line.
inline constexpr const char* kInstallation = "inst-1";

template <class Message>
inline std::string text(Message const& message)
{
    return ipc::IpcMessage(message).ToString();
}

// The service's side: "connected <peer>", "disconnected <peer>", and the
// texts the remote-control process sent.
class ServiceRecorder : public interprocess::IIpcControllerClient {
public:
    void onIpcServerListening(std::string const&) override { listening = true; }
    void onIpcClientConnected(std::string const& peer) override { events.push_back("connected " + peer); }
    void onIpcClientDisconnected(std::string const& peer) override { events.push_back("disconnected " + peer); }
    void onIpcClientMessageReceived(ApplicationType const& from, std::string const& json) override
    {
        // Only messages from the remote-control role are kept; connections from any peer are
        // logged in events.
        if (from == ApplicationType::RemoteControl)
            messages.push_back(json);
    }

    bool has(std::string const& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
    // The messages of type T among those received, in order.
    template <class T>
    std::vector<T> received() const
    {
        std::vector<T> found;
        for (auto const& json : messages) {
            // Each stored text is parsed again on every call; messages of other types are skipped.
            const auto message = ipc::IpcMessage::FromString(json);
            if (auto const* record = message.get<T>())
                found.push_back(*record);
        }
        return found;
    }
    // Counts exact text matches, so the JSON must be written the same way text() gives it.
    std::size_t count(std::string const& message) const { return std::count(messages.begin(), messages.end(), message); }

    bool listening = false;
    std::vector<std::string> events;
    std::vector<std::string> messages;
};

class RemoteControlProcessTest : public ::testing::Test {
protected:
    RemoteControlProcessTest()
    {
        fs::create_directories(root / "var/tmp");
        fs::create_directories(executableFolder);
        fs::create_directories(executableFolder.parent_path() / "Resources");
        // The executable and the picture go where a bundle keeps them: Contents/MacOS and
        // Contents/Resources.
        fs::copy_file(REMOTE_CONTROL_PATH, executableFolder / "HelmoraRemoteControl");
        fs::copy_file(PLAIN_PICTURE_PATH, executableFolder.parent_path() / "Resources/transparent.png");
    }

    // What the desktop answers for the two permissions.
    void permissions(bool screenRecording, bool accessibility)
    {
        const auto file = osapi::systemPath(osapi::kPrivacyPermissionOverrideFile);
        fs::create_directories(file.parent_path());
        // For example, permissions(true, false) writes {"screenRecording": true, "accessibility":
        // false}.
        fixtures::writeFile(file, std::string(R"({"screenRecording": )") + (screenRecording ? "true" : "false") +
                                      R"(, "accessibility": )" + (accessibility ? "true" : "false") + "}");
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    }

    std::unique_ptr<interprocess::IIpcController> listeningService(std::string const& role)
    {
        auto service = interprocess::createIpcController(*platform, role, kInstallation,
                                                         scheduler->getTaskQueue("IpcController"));
        service->addObserver(&recorder);
        service->startServer();
        // A service that never listens within the timeout fails the test but is still returned.
        EXPECT_TRUE(runUntil([&] { return recorder.listening; }));
        return service;
    }

    std::unique_ptr<fixtures::ChildProcess> startProcess(std::string const& serviceType,
                                                         std::vector<std::string> const& more = {})
    {
        std::vector<std::string> arguments{(executableFolder / "HelmoraRemoteControl").string(), "-InstallationId",
                                           kInstallation, "-ApplicationType", serviceType, "-LogLevel", "0"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        // Clearing events lets has() see only this start's connections. Messages are kept, so
        // messagesAfter needs an offset.
        recorder.events.clear();
        return std::make_unique<fixtures::ChildProcess>(arguments, root / "rc-output.txt", executableFolder);
    }

    bool runUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = 30s)
    {
        return fixtures::runTasksUntil(*scheduler, done, timeout);
    }
    // Waits until `count` messages have arrived since `from`, and returns them.
    std::vector<std::string> messagesAfter(std::size_t from, std::size_t count)
    {
        // After a timeout it returns whatever arrived; with from 3 and only 2 messages, the result
        // is empty rather than out of range.
        runUntil([&] { return recorder.messages.size() >= from + count; });
        return {recorder.messages.begin() + std::min(from, recorder.messages.size()), recorder.messages.end()};
    }

    static bool exitedWithZero(fixtures::ChildProcess& process)
    {
        // A timeout, a death by signal or any nonzero exit code all count as false.
        const auto status = process.wait(30s);
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }

    // The parameter file's members, as texts.
    std::map<std::string, std::string> parameterFile() const
    {
        std::map<std::string, std::string> members;
        rapidjson::Document document;
        document.Parse(fixtures::readFile(root / "Example/rc.json").c_str());
        // An unreadable or non-object file gives an empty map.
        if (!document.IsObject())
            return members;
        for (auto const& member : document.GetObject()) {
            if (member.value.IsString()) {
                members[member.name.GetString()] = member.value.GetString();
            } else {
                // Other values are written back as JSON: the number 60 gives "60" and true gives
                // "true".
                rapidjson::StringBuffer buffer;
                rapidjson::Writer writer(buffer);
                member.value.Accept(writer);
                members[member.name.GetString()] = buffer.GetString();
            }
        }
        return members;
    }

    fixtures::TempDir root;
    // Declared after root, so root's path exists when the variable is set.
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    const fs::path executableFolder = root / "Example/Helmora.app/Contents/MacOS";
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        std::chrono::milliseconds(10), common::SessionId(), common::ILogger::create("TaskScheduler"));
    // The platform takes the scheduler's raw pointer, so scheduler is declared before it and
    // outlives it.
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), nullptr);
    ServiceRecorder recorder;
};

} // namespace rc::test
