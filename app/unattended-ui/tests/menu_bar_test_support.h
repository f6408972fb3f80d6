#pragma once
// What the menu-bar process's tests share: an X server of the test's own,
// with a system tray on it (Debian's trayer) or without one, made before
// the Qt application; a store whose texts show their ids; the window
// provider with the real controller and an application delegate that
// records what would go to the agent; recorders in place of the browser and
// the file browser.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "common-ui/localization_wrapper.h"
#include "common-ui/permission_window_controller.h"
#include "fixtures/child_process.h"
#include "fixtures/message_store.h"
#include "fixtures/records.h"
#include "fixtures/temp_dir.h"
#include "osapi/file_revealer.h"
#include "osapi/url_opener.h"
#include "ui_test_support.h"
#include "unattended-ui-controller/controller.h"
#include "unattended-ui/app_delegate.h"
#include "unattended-ui/dialogs_view.h"
#include "unattended-ui/message_ids.h"
#include "xvfb/x_server.h"

namespace menubartest {

using namespace std::chrono_literals;
namespace ipc = interprocess::ipcmessages;

// Runs the main loop until `done`, with a bound generous enough for a
// loaded machine.
inline bool waitFor(std::function<bool()> const& done, std::chrono::milliseconds timeout = 60s)
{
    return uitest::runUntil(done, timeout);
}

// Whether a tray holds the display's tray selection.
inline bool trayIsUp(std::string const& display)
{
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const char name[] = "_NET_SYSTEM_TRAY_S0";
    auto* atom = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof(name) - 1, name), nullptr);
    bool owned = false;
    if (atom) {
        auto* owner = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom),
                                                    nullptr);
        owned = owner && owner->owner != XCB_NONE;
        std::free(owner);
    }
    std::free(atom);
    xcb_disconnect(connection);
    return owned;
}

// The process's display: an Xvfb of its own, with a tray when `tray`. The
// first call decides; a test that needs the other kind is skipped (CTest
// runs every test in a process of its own). Empty when no tray came up.
// It lives as long as the process, whose application object never goes:
// the server and the tray end with the process, their folders at its exit.
struct Display {
    std::unique_ptr<fixtures::PrivateXvfb> server;
    std::unique_ptr<fixtures::ChildProcess> tray;
    fixtures::TempDir folder;
    bool withTray = false;
    bool trayUp = false;
};

inline Display& display(bool tray)
{
    static Display* made = [tray] {
        auto* display = new Display;
        display->withTray = tray;
        display->server = std::make_unique<fixtures::PrivateXvfb>(1280, 800);
        ::setenv("DISPLAY", display->server->display().c_str(), 1);
        if (tray && std::filesystem::exists("/usr/bin/trayer")) {
            display->tray = std::make_unique<fixtures::ChildProcess>(
                std::vector<std::string>{"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype",
                                         "pixel", "--width", "160", "--height", "32", "--SetDockType", "true"},
                display->folder / "trayer.log");
            display->trayUp = fixtures::eventually([&] { return trayIsUp(display->server->display()); }, 60s);
        }
        uitest::application();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made->server->folder(), ignored);
            std::filesystem::remove_all(made->folder.path(), ignored);
        });
        return display;
    }();
    return *made;
}

// A store whose texts are "t<id>" ("t<id> ${0}" where the text takes one).
inline std::shared_ptr<LocalizationWrapper> testTexts(std::filesystem::path const& folder)
{
    std::map<unsigned long, std::string> english;
    for (auto id : corvale::unattended::msg::kAll)
        english[id] = "t" + std::to_string(id);
    for (auto id : corvale::unattended::msg::kWithArgument)
        english[id] += " ${0}";
    for (auto id : ZRPermissionWindowController::Texts::kMessageIds)
        english[id] = "t" + std::to_string(id);
    for (auto const& [key, id] : corvale::unattended::AppDelegate::menuKeys())
        english[id] = "t" + std::to_string(id);
    fixtures::writeMessageStore(folder, {{"en", english}});
    return std::make_shared<LocalizationWrapper>(QStringLiteral("en"), folder);
}

class RecordingUrlOpener final : public osapi::IUrlOpener {
public:
    explicit RecordingUrlOpener(std::vector<std::string>& opened) : opened_(opened) {}
    std::error_code openUrl(std::string const& url) override
    {
        opened_.push_back(url);
        return {};
    }

private:
    std::vector<std::string>& opened_;
};

class RecordingFileRevealer final : public osapi::IFileRevealer {
public:
    explicit RecordingFileRevealer(std::vector<std::string>& revealed) : revealed_(revealed) {}
    std::error_code revealFile(std::filesystem::path const& file) override
    {
        revealed_.push_back(file.string());
        return {};
    }

private:
    std::vector<std::string>& revealed_;
};

class RecordingApplication final : public corvale::unattended::IControllerDelegate {
public:
    void onControllerRequestIpcMessage(ipc::IpcMessage const& message) override { sent.push_back(message); }
    void onControllerRequestAsyncIpcMessage(ipc::IpcMessage const& message) override { sent.push_back(message); }
    void onControllerRequestQuit() override { ++quits; }

    template <class T>
    std::vector<T> all() const
    {
        return fixtures::recordsOf<T>(sent);
    }

    std::vector<ipc::IpcMessage> sent;
    int quits = 0;
};

// The windows with the real controller, in the test process.
class MenuBarWindows {
public:
    MenuBarWindows(std::shared_ptr<LocalizationWrapper> texts, bool offline = false,
                   corvale::unattended::UnattendedUiParams params = {})
    {
        params.offline = offline;
        corvale::unattended::DialogsView::Services services;
        services.urlOpener = std::make_unique<RecordingUrlOpener>(opened);
        services.fileRevealer = std::make_unique<RecordingFileRevealer>(revealed);
        provider = corvale::unattended::DialogsView::create(std::move(texts),
                                                             corvale::unattended::PopupMenuItemStatus{offline},
                                                             params, std::move(services));
        controller = corvale::unattended::IController::create(*provider);
        controller->setDelegate(&application);
    }
    ~MenuBarWindows()
    {
        controller.reset();
        provider.reset();
    }

    corvale::unattended::AppDelegate& delegate() const { return provider->appDelegate(); }
    void receive(ipc::IpcMessage const& message) { controller->dispatchIpcMessage(message); }

    std::vector<std::string> opened;
    std::vector<std::string> revealed;
    RecordingApplication application;
    std::unique_ptr<corvale::unattended::DialogsView> provider;
    std::unique_ptr<corvale::unattended::IController> controller;
};

// The product's texts, from the store the build made.
inline std::shared_ptr<LocalizationWrapper> productTexts()
{
    return std::make_shared<LocalizationWrapper>(QStringLiteral("en"), HELMORA_BUNDLE_RESOURCE_DIR);
}

// Saves the whole screen as <build folder>/screenshots/<name>.png.
inline std::filesystem::path saveScreen(std::string const& name)
{
    uitest::runFor(400ms);
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(0);
    const auto folder = std::filesystem::path(HELMORA_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    const auto path = folder / (name + ".png");
    EXPECT_TRUE(picture.save(QString::fromStdString(path.string()), "PNG")) << path;
    return path;
}

} // namespace menubartest
