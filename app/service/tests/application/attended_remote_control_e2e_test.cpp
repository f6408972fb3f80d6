// The attended service with its real remote-control process: the service
// registers "HelmoraRemoteControl" as the console user's agent, the launchd
// stand-in's job runner starts it (as that user when the tests run as root),
// and the process reports its permissions, follows the technician's
// wallpaper commands through the service, and ends with the service.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "attended_program.h"
#include "backend-session/applet_messages.h"
#include "backend-session/technician_messages.h"
#include "launchd/runner_files.h"
#include "osapi/desktop_pictures.h"
#include "osapi/privacy_permissions.h"
#include "osapi/system_root.h"
#include "peer/technician_peer.h"
#include "xvfb/picture_file.h"
#include "xvfb/x_client.h"
#include "xvfb/x_server.h"

namespace {

namespace fs = std::filesystem;
namespace ipc = interprocess::ipcmessages;
using namespace std::chrono_literals;
using common::ApplicationType;
using servicetest::FakeChild;

// Gives `path` and everything under it to `user`, as if that user had made it.
void giveTo(fs::path const& path, osapi::ConsoleUser const& user)
{
    ASSERT_EQ(::lchown(path.c_str(), user.uid, user.gid), 0) << path;
    if (fs::is_directory(fs::symlink_status(path))) {
        for (auto const& entry : fs::recursive_directory_iterator(path))
            ASSERT_EQ(::lchown(entry.path().c_str(), user.uid, user.gid), 0) << entry.path();
    }
}

class AttendedRemoteControlEndToEnd : public servicetest::AttendedProgramTest {
protected:
    AttendedRemoteControlEndToEnd()
    {
        // The process beside the service, with the library it runs on (the
        // console user may not reach the build folder) and its plain picture.
        fixtures::copyProgram(REMOTE_CONTROL_PATH, macos / "HelmoraRemoteControl");
        fixtures::copyProgram(ROLE_LIBRARY_PATH, macos / fs::path(ROLE_LIBRARY_PATH).filename());
        fixtures::copyProgram(MEDIA_LIBRARY_PATH, macos / fs::path(MEDIA_LIBRARY_PATH).filename());
        fs::create_directories(bundle / "Contents/Resources");
        fs::copy_file(PLAIN_PICTURE_PATH, bundle / "Contents/Resources/transparent.png");

        // Screen recording is granted, accessibility is not.
        grant(false);

        // The customer's desktop picture, in the console user's store.
        EXPECT_TRUE(fixtures::writeSolidPng(root / "lake.png", kLake, 32, 32));
        fs::permissions(root / "lake.png", fs::perms::others_read, fs::perm_options::add);
        const auto store = consoleHome / "Library/Preferences/desktop-pictures.json";
        fs::create_directories(store.parent_path());
        EXPECT_FALSE(osapi::createDesktopPictures(xserver.display(), store)
                         ->setPicture(0, {"file://" + (root / "lake.png").string(), {std::nullopt, 1, {}}}));

        // The console user's own: its home, and the working folder an
        // agent-started service of that user would own.
        fs::create_directories(work);
        giveTo(consoleHome, consoleUser);
        giveTo(work, consoleUser);
    }

    // What the desktop answers: screen recording granted, accessibility as given.
    void grant(bool accessibility)
    {
        const auto permissions = osapi::systemPath(osapi::kPrivacyPermissionOverrideFile);
        fs::create_directories(permissions.parent_path());
        fixtures::writeFile(permissions, std::string(R"({"screenRecording": true, "accessibility": )") +
                                             (accessibility ? "true" : "false") + "}");
        fs::permissions(permissions, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                         fs::perms::others_read);
    }
    // The registered program, joining the backend's session, with the session window's stand-in.
    std::unique_ptr<fixtures::ChildProcess> startService()
    {
        // The registration's own agent is not started here: the test starts the
        // registered program itself.
        std::string installationId;
        {
            fixtures::ScopedEnv recorder("HELMORA_LAUNCHCTL", LAUNCHCTL_RECORDER_PATH);
            fixtures::ScopedEnv record("HELMORA_LAUNCHCTL_RECORD", (root / "launchctl.record").string());
            installationId = registerProgram();
        }
        EXPECT_FALSE(installationId.empty());
        auto service = launchJoining(installationId);
        window = std::make_unique<FakeChild>(*platform, *scheduler, ApplicationType::AttendedUi, installationId);
        EXPECT_TRUE(backendGot("ConnectToSession"));
        EXPECT_TRUE(runUntil([&] { return window->connected; }));
        return service;
    }
    // The customer closes the session; the service ends, and so does the process.
    void closeSession(fixtures::ChildProcess& service)
    {
        window->send(ipc::IpcMessage(ipc::CustomerCloseRequest{false}));
        ASSERT_TRUE(backendGot("CustomerSessionEnd"));
        window->stopRetrying();
        std::optional<int> status;
        ASSERT_TRUE(runUntil([&] { return (status = service.wait(0ms)).has_value(); }, 60s));
        EXPECT_TRUE(runUntil([&] { return jobLogged(") exited") || jobLogged(") was killed"); }, 30s));
        EXPECT_TRUE(jobLogged(") exited with status 0")) << ::testing::PrintToString(remoteControlJobLines());
    }

    ~AttendedRemoteControlEndToEnd() override
    {
        // A job runner left behind by a failed test goes, and its jobs with it.
        const auto files = launchd::runnerFiles();
        if (const pid_t pid = launchd::runningRunnerPid(files); pid > 0)
            ::kill(pid, SIGTERM);
        fixtures::eventually([&] { return launchd::runningRunnerPid(files) == 0; }, 30s);
    }

    std::uint32_t pixel()
    {
        const auto bytes = client.read(100, 100, 1, 1);
        return (std::uint32_t(bytes[2]) << 16) | (std::uint32_t(bytes[1]) << 8) | bytes[0];
    }
    bool shows(std::uint32_t rgb)
    {
        return runUntil([&] { return pixel() == rgb; });
    }
    // The backend's next ToggleWallpaperResult after the `seen` first ones.
    std::optional<std::string> wallpaperResult(std::size_t seen)
    {
        std::optional<std::string> summary;
        runUntil([&] {
            std::size_t count = 0;
            for (auto const& message : session.messages().all())
                if (message.name == "ToggleWallpaperResult" && ++count > seen)
                    summary = message.summary;
            return summary.has_value();
        });
        return summary;
    }
    // The job runner's log lines that name the remote-control agent.
    std::vector<std::string> remoteControlJobLines() const
    {
        std::vector<std::string> lines;
        const auto log = launchd::runnerFiles().log;
        std::istringstream in(fs::exists(log) ? fixtures::readFile(log) : "");
        for (std::string line; std::getline(in, line);)
            if (line.find("RemoteControl") != std::string::npos)
                lines.push_back(line);
        return lines;
    }
    bool jobLogged(std::string const& text) const
    {
        const auto lines = remoteControlJobLines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](auto const& line) { return line.find(text) != std::string::npos; });
    }

    // For a failure: what the job runner did and what the two programs logged.
    std::string diagnostics() const
    {
        std::string text;
        for (auto const& line : remoteControlJobLines())
            text += line + "\n";
        for (auto const& file : {work / "appdata/HelmoraRemoteControl.log", work / "appdata/HelmoraRemoteSupport.log"})
            if (fs::exists(file))
                text += "--- " + file.string() + "\n" + fixtures::readFileEnd(file, 6000);
        return text;
    }

    static constexpr std::uint32_t kLake = 0x3366cc;
    fixtures::PrivateXvfb xserver{640, 480};
    fixtures::ScopedEnv displayEnv{"DISPLAY", xserver.display()};
    fixtures::XClient client{xserver.display()};
    fixtures::ScopedEnv launchctlEnv{"HELMORA_LAUNCHCTL", LAUNCHCTL_PATH};
    fixtures::ScopedEnv throttle{"HELMORA_LAUNCHD_THROTTLE_MS", "500"};
    fixtures::ScopedEnv exitTimeout{"HELMORA_LAUNCHD_EXIT_TIMEOUT_MS", "10000"};
};

TEST_F(AttendedRemoteControlEndToEnd, TheServiceStartsTheProcessThroughLaunchdAndEndsIt)
{
    ASSERT_TRUE(shows(kLake));
    auto service = startService();

    // launchd starts the process as the console user; its permission reports
    // reach the session window through the service.
    ASSERT_TRUE(runUntil([&] { return jobLogged("started"); }, 60s)) << diagnostics();
    if (::geteuid() == 0) {
        EXPECT_TRUE(jobLogged("for user " + consoleUser.name)) << diagnostics();
    }
    ASSERT_TRUE(runUntil([&] {
        return !window->all<ipc::PermissionsMissing>().empty() && !window->all<ipc::PermissionsGranted>().empty();
    }, 60s)) << diagnostics();
    EXPECT_EQ(window->all<ipc::PermissionsGranted>().front().permissionType,
              ipc::PermissionsGranted::PermissionType::ScreenRecording);
    EXPECT_TRUE(window->all<ipc::AllPermissionsGranted>().empty());

    // The technician turns the customer's wallpaper off and on again: the
    // process saves the pictures with the service and answers each time.
    session.sendEvent(backend::technician::pickedUp("Ann"));
    session.send(backend::technician::toggleWallpaper(false));
    auto result = wallpaperResult(0);
    ASSERT_TRUE(result.has_value());
    EXPECT_NE(result->find("success=true"), std::string::npos) << *result;
    EXPECT_TRUE(shows(0x000000));
    session.send(backend::technician::toggleWallpaper(true));
    result = wallpaperResult(1);
    ASSERT_TRUE(result.has_value());
    EXPECT_NE(result->find("success=true"), std::string::npos) << *result;
    EXPECT_TRUE(shows(kLake));
    session.send(backend::technician::toggleWallpaper(false));
    ASSERT_TRUE(wallpaperResult(2).has_value());
    EXPECT_TRUE(shows(0x000000));
    const auto serviceLog = fixtures::readFile(work / "appdata/HelmoraRemoteSupport.log");
    EXPECT_EQ(serviceLog.find("Refused"), std::string::npos) << serviceLog;

    // The customer closes the session: the service tells the process to
    // quit, and it ends by itself with 0, the customer's picture back.
    closeSession(*service);
    EXPECT_TRUE(shows(kLake));
}

TEST_F(AttendedRemoteControlEndToEnd, TheTechniciansOfferReachesTheProcessAndItsFramesTheTechnician)
{
    grant(true);
    peer::TechnicianPeer technician;
    client.fill(0x2060c0, 0, 0, 640, 480);
    auto service = startService();
    ASSERT_TRUE(runUntil([&] { return !window->all<ipc::AllPermissionsGranted>().empty(); }, 60s)) << diagnostics();

    // The technician picks up, asks for control, is allowed, and makes the offer.
    session.sendEvent(backend::technician::pickedUp("Ann"));
    session.send(backend::technician::remoteControlPermissionRequest(std::string("Ann")));
    ASSERT_TRUE(runUntil([&] { return !window->all<ipc::RemoteControlPermissionRequest>().empty(); }));
    window->send(ipc::IpcMessage(ipc::RemoteControlPermissionResponse{false, false}));
    ASSERT_TRUE(backendGot("RemoteControlPermission"));
    session.send(backend::technician::mediaMessage(technician.offer()));

    // The process answers through the service, and the technician sees the screen.
    ASSERT_TRUE(backendGot("MediaAnswer")) << diagnostics();
    ASSERT_TRUE(technician.waitConnected(30s)) << diagnostics();
    EXPECT_TRUE(runUntil([&] {
        for (auto const& frame : technician.frames()) {
            const auto picture = technician.lastPicture(frame.track);
            if (!picture)
                continue;
            const auto pixel = picture->at(picture->width / 2, picture->height / 2);
            return std::abs(pixel.red - 0x20) < 24 && std::abs(pixel.green - 0x60) < 24 &&
                   std::abs(pixel.blue - 0xc0) < 24;
        }
        return false;
    })) << diagnostics();

    closeSession(*service);
}

} // namespace
