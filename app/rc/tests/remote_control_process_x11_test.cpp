// The remote-control process as a service starts it: the role executable in
// a bundle under a temporary system root, connecting to a test-side service
// on the real interprocess transport. Its parameter file, its permission
// reports, the service's commands, and the customer's desktop pictures on an
// X server of the test's own.

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>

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
#include "fixtures/unix_socket.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "interprocess/messages/ipcmessages.h"
#include "osapi/desktop_pictures.h"
#include "osapi/privacy_permissions.h"
#include "osapi/system_root.h"
#include "qtplatform/qt_core_platform.h"
#include "rc/remote_control_main.h"
#include "xvfb/picture_file.h"
#include "xvfb/x_client.h"
#include "xvfb/x_server.h"

#include "support/remote_control_process.h"

namespace {

using namespace rc::test;

// One process runs through the whole attended handshake. Its parameter file is rewritten from the
// stale one: ApplicationType becomes "1", InstallationId is dropped, LogLevel "4" becomes "0", and
// the unknown key KeptFromBefore stays. Each answer is checked by its index in recorder.messages.
// So every message the process sends must be accounted for, and an extra or missing answer shifts
// all later indices.
TEST_F(RemoteControlProcessTest, AnAttendedServicesProcessKeepsItsParameterFileReportsPermissionsAndFollowsCommands)
{
    // A file from an earlier run, with a stale installation id and level.
    fixtures::writeFile(root / "Example/rc.json", R"({"InstallationId": "old", "LogLevel": "4", "KeptFromBefore": "yes"})");
    // The second flag is accessibility, as the later permissions(true, true) that grants it shows;
    // the first, screen recording, is already granted here.
    permissions(true, false);
    // The service listens before the process starts, because the process connects to it at
    // startup; "Attended" chooses which service socket that is.
    auto service = listeningService("Attended");
    // A leave-behind service's process counts as an attended one's.
    auto process = startProcess("14");
    // The permission reports are read only after the connection, so waiting here keeps
    // messagesAfter(0, 2) from starting too early.
    ASSERT_TRUE(runUntil([&] { return recorder.has("connected RemoteControl"); }));

    // Accessibility is missing; screen recording is reported granted at once.
    EXPECT_EQ(messagesAfter(0, 2),
              (std::vector<std::string>{text(ipc::PermissionsMissing{}),
                                        text(ipc::PermissionsGranted{ipc::PermissionsGranted::PermissionType::ScreenRecording})}));
    // Read after the first reports have arrived, by which time the stale file has been rewritten.
    auto file = parameterFile();
    EXPECT_EQ(file["ApplicationType"], "1");
    EXPECT_EQ(file.count("InstallationId"), 0u);
    EXPECT_EQ(file["LogLevel"], "0");
    EXPECT_EQ(file["KeptFromBefore"], "yes");

    // A start while a permission is missing; two input-fail requests; blanking
    // asked of an attended service's process; then an answered command, which
    // shows that nothing else came before it.
    service->send(ApplicationType::RemoteControl, text(ipc::StartRemoteControlRequest{"session-1", false}));
    // The second of these two identical requests gets no answer of its own: the three messages
    // after index 2 hold one InputFailStateResponse, followed directly by the wallpaper result.
    service->send(ApplicationType::RemoteControl, text(ipc::InputFailStateRequest{}));
    service->send(ApplicationType::RemoteControl, text(ipc::InputFailStateRequest{}));
    // An attended service's process leaves blanking unanswered, which is why nothing comes between
    // the input-fail answer and the wallpaper result.
    service->send(ApplicationType::RemoteControl,
                  text(ipc::ScreenBlankingCommand{ipc::ScreenBlankingCommand::Command::Start}));
    service->send(ApplicationType::RemoteControl,
                  text(ipc::WallpaperToggleCommand{ipc::WallpaperToggleCommand::Command::Restore}));
    // Indices 2, 3 and 4, following the two permission reports at 0 and 1.
    EXPECT_EQ(messagesAfter(2, 3),
              (std::vector<std::string>{
                  text(ipc::StartRemoteControlResponse{ipc::StartRemoteControlResponse::Result::PermissionMissing}),
                  text(ipc::InputFailStateResponse{false}), text(ipc::WallpaperToggleResult{true})}));

    // The customer grants accessibility.
    permissions(true, true);
    // AllPermissionsGranted is the last report, so once it is seen the one before it has arrived
    // too.
    ASSERT_TRUE(runUntil([&] { return recorder.count(text(ipc::AllPermissionsGranted{})) > 0; }));
    // Index 5 follows the two reports (0–1) and the three answers (2–4); a stray answer to the
    // second input-fail request or to blanking would move these reports to 6 and 7.
    EXPECT_EQ(recorder.messages.at(5),
              text(ipc::PermissionsGranted{ipc::PermissionsGranted::PermissionType::Accessibility}));
    EXPECT_EQ(recorder.messages.at(6), text(ipc::AllPermissionsGranted{}));

    service->send(ApplicationType::RemoteControl, text(ipc::QuitRequest{}));
    EXPECT_TRUE(exitedWithZero(*process));
    // The service sees the disconnect only after the exit, so this is awaited separately from
    // exitedWithZero.
    EXPECT_TRUE(runUntil([&] { return recorder.has("disconnected RemoteControl"); }));
    service->disconnectAndStop();
}

// With both permissions granted from the start, the process sends one AllPermissionsGranted
// instead of separate reports, so blanking's answers follow at indices 1 and 2.
TEST_F(RemoteControlProcessTest, AnUnattendedServicesProcessWritesNoParameterFileAndAnswersBlanking)
{
    permissions(true, true);
    auto service = listeningService("Unattended");
    auto process = startProcess("4");
    ASSERT_TRUE(runUntil([&] { return recorder.has("connected RemoteControl"); }));
    EXPECT_EQ(messagesAfter(0, 1), (std::vector<std::string>{text(ipc::AllPermissionsGranted{})}));

    // This platform blanks nothing: starting reports false, stopping (which fails) true.
    service->send(ApplicationType::RemoteControl,
                  text(ipc::ScreenBlankingCommand{ipc::ScreenBlankingCommand::Command::Start}));
    // Both commands are answered in the order sent; the same Start that an attended service's
    // process ignores gets an answer here.
    service->send(ApplicationType::RemoteControl,
                  text(ipc::ScreenBlankingCommand{ipc::ScreenBlankingCommand::Command::Stop}));
    EXPECT_EQ(messagesAfter(1, 2), (std::vector<std::string>{text(ipc::ScreenBlankingResult{false}),
                                                             text(ipc::ScreenBlankingResult{true})}));

    service->send(ApplicationType::RemoteControl, text(ipc::QuitRequest{}));
    EXPECT_TRUE(exitedWithZero(*process));
    // Even after a clean quit no rc.json exists, unlike the attended run, which rewrote it.
    EXPECT_FALSE(fs::exists(root / "Example/rc.json"));
    service->disconnectAndStop();
}

// The customer's pictures on a display of the test's own.
class WallpaperProcessTest : public RemoteControlProcessTest {
protected:
    // The customer's picture is put on the private X server before any process runs. The process
    // then finds it as the picture to save when the desktop is disabled.
    WallpaperProcessTest()
    {
        permissions(true, true);
        EXPECT_TRUE(fixtures::writeSolidPng(root / "lake.png", kLake, 32, 32));
        const auto pictures = osapi::createDesktopPictures(xserver.display());
        EXPECT_FALSE(pictures->setPicture(0, {"file://" + (root / "lake.png").string(), {std::nullopt, 1, {}}}));
    }

    // client.read returns the pixel at (100, 100) with blue first. The three bytes are packed as
    // 0xRRGGBB: for kLake, bytes 0xcc, 0x66, 0x33 give 0x3366cc.
    std::uint32_t pixel()
    {
        const auto bytes = client.read(100, 100, 1, 1);
        return (std::uint32_t(bytes[2]) << 16) | (std::uint32_t(bytes[1]) << 8) | bytes[0];
    }
    bool shows(std::uint32_t rgb)
    {
        // The desktop changes asynchronously after a command, so the pixel is polled for up to 20
        // s instead of being read once.
        return fixtures::eventually([&] { return pixel() == rgb; }, 20s);
    }
    void command(interprocess::IIpcController& service, ipc::WallpaperToggleCommand::Command which)
    {
        service.send(ApplicationType::RemoteControl, text(ipc::WallpaperToggleCommand{which}));
    }
    static std::string parameter(std::string const& key, std::string const& value)
    {
        // Messages are compared as whole texts, so this builds exactly what the process sends when
        // it records a key.
        return text(ipc::SetParameter{key, value, false});
    }
    // Started, connected, and done reporting its permissions.
    std::unique_ptr<fixtures::ChildProcess> startAndConnect()
    {
        // Counted before the start, so a restarted process is waited for only when it sends a
        // report of its own. On a second call the earlier process's report already makes the count
        // 1, and the wait lasts until it reaches 2.
        const auto reports = recorder.count(text(ipc::AllPermissionsGranted{}));
        auto process = startProcess("1");
        EXPECT_TRUE(runUntil([&] {
            return recorder.has("connected RemoteControl") &&
                   recorder.count(text(ipc::AllPermissionsGranted{})) > reports;
        }));
        return process;
    }

    static constexpr std::uint32_t kLake = 0x3366cc;
    // The pixel read at (100, 100) lies inside this 640×480 screen. Members are built in
    // declaration order, so displayEnv and client can use the server's display.
    fixtures::PrivateXvfb xserver{640, 480};
    fixtures::ScopedEnv displayEnv{"DISPLAY", xserver.display()};
    fixtures::XClient client{xserver.display()};
};

TEST_F(WallpaperProcessTest, DisabledPicturesSurviveAKilledProcessAndComeBackOnRestoreOrQuit)
{
    auto service = listeningService("Attended");
    ASSERT_TRUE(shows(kLake));
    auto process = startAndConnect();
    const auto start = recorder.messages.size();
    command(*service, ipc::WallpaperToggleCommand::Command::Disable);
    // Three messages: the saved picture as a DesktopBackground value holding the file's url, the
    // disabled flag, then the result.
    const auto disabled = messagesAfter(start, 3);
    ASSERT_EQ(disabled.size(), 3u);
    const auto saved = ipc::IpcMessage::FromString(disabled[0]);
    ASSERT_NE(saved.get<ipc::SetParameter>(), nullptr) << disabled[0];
    EXPECT_EQ(saved.get<ipc::SetParameter>()->key, "DesktopBackground");
    EXPECT_NE(saved.get<ipc::SetParameter>()->value.find("\"url\":\"file://" + (root / "lake.png").string() + "\""),
              std::string::npos);
    EXPECT_EQ(disabled[1], parameter("DesktopBackgroundDisabled", "1"));
    EXPECT_EQ(disabled[2], text(ipc::WallpaperToggleResult{true}));
    EXPECT_TRUE(shows(0x000000));

    // Killed while disabled; the desktop shows something else meanwhile.
    ASSERT_EQ(::kill(process->pid(), SIGKILL), 0);
    process->wait(30s);
    // The green fill tells a picture set by the next process apart from the black left by the
    // first one.
    client.fill(0x00ff00, 0, 0, 640, 480);
    ASSERT_TRUE(shows(0x00ff00));

    // The next process puts the plain picture up again, and a restore brings the customer's back.
    process = startAndConnect();
    // Black again with no command sent: the new process brings back the plain picture because the
    // desktop is still recorded as disabled.
    EXPECT_TRUE(shows(0x000000));
    const auto restart = recorder.messages.size();
    command(*service, ipc::WallpaperToggleCommand::Command::Restore);
    EXPECT_EQ(messagesAfter(restart, 2), (std::vector<std::string>{parameter("DesktopBackgroundDisabled", "0"),
                                                                   text(ipc::WallpaperToggleResult{true})}));
    EXPECT_TRUE(shows(kLake));

    // Quitting while disabled restores them and records the desktop as enabled.
    command(*service, ipc::WallpaperToggleCommand::Command::Disable);
    // Three successful results by now: the first disable, the restore and this disable. The two
    // disables account for the two "1" flags.
    ASSERT_TRUE(runUntil([&] { return recorder.count(text(ipc::WallpaperToggleResult{true})) == 3; }));
    EXPECT_EQ(recorder.count(parameter("DesktopBackgroundDisabled", "1")), 2u);
    EXPECT_TRUE(shows(0x000000));
    const auto beforeQuit = recorder.messages.size();
    service->send(ApplicationType::RemoteControl, text(ipc::QuitRequest{}));
    EXPECT_TRUE(exitedWithZero(*process));
    // On quit, only the enabled flag is sent; no WallpaperToggleResult comes with it.
    EXPECT_EQ(messagesAfter(beforeQuit, 1), (std::vector<std::string>{parameter("DesktopBackgroundDisabled", "0")}));
    EXPECT_TRUE(shows(kLake));
    EXPECT_EQ(parameterFile()["DesktopBackgroundDisabled"], "0");
    service->disconnectAndStop();
}

TEST_F(WallpaperProcessTest, ARestoreWithoutSavedPicturesFailsAndTheDesktopStaysDisabled)
{
    // The desktop is recorded as disabled with an empty saved picture, so a restore has nothing to
    // put back.
    fixtures::writeFile(root / "Example/rc.json", R"({"DesktopBackgroundDisabled": "1", "DesktopBackground": ""})");
    auto service = listeningService("Attended");
    auto process = startAndConnect();
    EXPECT_TRUE(shows(0x000000));
    const auto start = recorder.messages.size();
    command(*service, ipc::WallpaperToggleCommand::Command::Restore);
    // On failure the process sends the flag again as "1" before the false result, and the desktop
    // stays disabled.
    EXPECT_EQ(messagesAfter(start, 2), (std::vector<std::string>{parameter("DesktopBackgroundDisabled", "1"),
                                                                 text(ipc::WallpaperToggleResult{false})}));
    // Read once, not polled, because nothing is expected to change.
    EXPECT_EQ(pixel(), 0x000000u);
    service->send(ApplicationType::RemoteControl, text(ipc::QuitRequest{}));
    EXPECT_TRUE(exitedWithZero(*process));
    EXPECT_EQ(parameterFile()["DesktopBackgroundDisabled"], "1");
    service->disconnectAndStop();
}

// In the test's own process: a runtime that does not start ends the main
// function with -1 before anything connects to the service.
TEST(RemoteControlMain, ARuntimeThatDoesNotStartReturnsMinusOneAndConnectsNothing)
{
    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fs::create_directories(root / "var/tmp");
    // The listener sits where the process would connect. An accept that times out after 100 ms
    // shows the main function returned before connecting.
    const auto listener = fixtures::UnixSocket::listenAt(interprocess::getSocketString("Attended", kInstallation));
    ASSERT_TRUE(listener.valid());
    bool initialised = false;
    const int code = rc::RemoteControlMain(
        {(root / "HelmoraRemoteControl").string(), "-ApplicationType", "1", "-InstallationId", kInstallation,
         "-WorkFolder", root.path().string()},
        {[&] {
            initialised = true;
            // Returning false marks the runtime as not started, which leads to the -1 result.
            return false;
        }});
    EXPECT_TRUE(initialised);
    EXPECT_EQ(code, -1);
    EXPECT_FALSE(listener.accept(100ms).valid());
}

} // namespace
