#pragma once
// The session window's logic with its real windows, in the test process: the
// application object over the View and an application delegate of the test's
// own (the windows with the test's texts and short countdowns, a call window
// that records what it is told), connected over the real interprocess
// transport to the test, which plays the service "Attended". The system root
// is a folder of the test's own.

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include "common-ui/localization_wrapper.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fixtures/records.h"
#include "fixtures/temp_dir.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "interprocess/messages/ipcmessages.h"
#include "osapi/url_opener.h"
#include "qtplatform/qt_core_platform.h"
#include "service-runtime/params/command_line_params.h"
#include "service-runtime/params/computer_params.h"
#include "service-runtime/params/params.h"
#include "ui/app_delegate.h"
#include "ui/main_window_controller.h"
#include "ui/ui_application.h"
#include "ui/view.h"
#include "ui/voip_window_controller_protocol.h"
#include "ui/zr_main_window_controller.h"
#include "ui_test_support.h"
#include "window_texts.h"

namespace uitest {

namespace ipc = interprocess::ipcmessages;
using common::ApplicationType;

// The service's end of the connection: listens as "Attended" and keeps what
// the session window sends.
class ServicePeer final : public interprocess::IIpcControllerClient {
public:
    ServicePeer(QtCorePlatform const& platform, common::ITaskScheduler& scheduler, std::string const& installationId)
        : controller_(interprocess::createIpcController(platform, "Attended", installationId,
                                                        scheduler.getTaskQueue("ServiceIpc")))
    {
        controller_->addObserver(this);
        controller_->startServer();
    }
    ~ServicePeer() override
    {
        controller_->removeObserver(this);
        controller_->disconnectAndStop();
    }

    void onIpcServerListening(std::string const&) override { listening = true; }
    void onIpcClientConnected(std::string const& peer) override { connected.push_back(peer); }
    void onIpcClientDisconnected(std::string const& peer) override { disconnected.push_back(peer); }
    void onIpcClientMessageReceived(ApplicationType const&, std::string const& json) override
    {
        received.push_back(ipc::IpcMessage::FromString(json));
    }

    void send(ipc::IpcMessage const& message) { controller_->send(ApplicationType::AttendedUi, message.ToString()); }
    void stop() { controller_->disconnectAndStop(); }

    template <class T>
    std::vector<T> all() const
    {
        return fixtures::recordsOf<T>(received);
    }
    // The names of the records received, in order.
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (auto const& message : received) {
            const auto text = message.ToString();
            const auto at = text.rfind("\"$\":\"");
            found.push_back(at == std::string::npos ? "?" : text.substr(at + 5, text.find('"', at + 5) - at - 5));
        }
        return found;
    }

    bool listening = false;
    std::vector<std::string> connected;
    std::vector<std::string> disconnected;
    std::vector<ipc::IpcMessage> received;

private:
    std::unique_ptr<interprocess::IIpcController> controller_;
};

// The call window as a list of what it was told; the test plays its events.
class RecordingCallWindow final : public corvale::ui::VoIPWindowControllerProtocol {
public:
    void showWindow() override { calls.push_back("showWindow"); }
    void setEventHandlerWithHandler(EventHandler handler) override { this->handler = std::move(handler); }
    void switchLayoutWithLayout(int layout) override { calls.push_back("switchLayout " + std::to_string(layout)); }
    void setCallStatusWithStatus(int status) override { calls.push_back("setCallStatus " + std::to_string(status)); }
    void setAgentNameWithName(QString const& name) override { calls.push_back("setAgentName " + name.toStdString()); }
    void setTalkingParticipantNameWithName(QString const&) override {}
    void setMicrophoneMutedWithMuted(bool muted) override { calls.push_back(flag("setMicrophoneMuted", muted)); }
    void setMicrophoneEnabledWithEnabled(bool enabled) override
    {
        calls.push_back(flag("setMicrophoneEnabled", enabled));
    }
    void setAgentMicrophoneMutedWithMuted(bool muted) override
    {
        calls.push_back(flag("setAgentMicrophoneMuted", muted));
    }
    void setAutoDecline() override { calls.push_back("setAutoDecline"); }
    void closeWindow() override { calls.push_back("close"); }
    void setLocalizationWithLoc(std::shared_ptr<LocalizationWrapper>) override {}

    std::vector<std::string> calls;
    EventHandler handler;

private:
    static std::string flag(std::string name, bool value) { return name + (value ? " true" : " false"); }
};

// Records the addresses it is asked to open.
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

class UiProcessTest : public ::testing::Test {
protected:
    static constexpr char kInstallationId[] = "ui-test";

    // The tests share the suite's X server, whose clipboard every other test
    // process may change at any moment (each answer to the service's
    // clipboard request sets it). A test that reads the clipboard back runs
    // on a server of its own instead.
    struct OwnDisplay {};
    UiProcessTest() = default;
    explicit UiProcessTest(OwnDisplay) : qtApplication(onOwnDisplay()) {}

    ~UiProcessTest() override
    {
        app.reset();
        view.reset();
        delegate.reset();
        service.reset();
        platform.reset();
    }

    // Starts the session window with `arguments` (dash-prefixed pairs) and
    // waits until the service sees it and its windows are wired.
    void start(std::vector<std::string> arguments = {}, corvale::ui::UiApplicationOptions options = {},
               bool waitForService = true)
    {
        arguments.insert(arguments.begin(), {"HelmoraRemoteSupportUi", "-InstallationId", kInstallationId,
                                             "-WorkFolder", (root / "work").string()});
        params.addLayer(std::make_unique<common::CommandLineParams>(arguments, common::IParams::AccessLevel::ReadRemove),
                        0, false);
        params.addLayer(std::make_unique<common::WritableInMemoryParams>(), 1, false);
        corvale::ui::UiParams uiParams;
        uiParams.chatEnabled = params.tryGetValueAs<bool>("ChatEnabled").value_or(false);
        uiParams.chatMessageSendingDisabled = params.tryGetValueAs<bool>("ChatMessageSendingDisabled").value_or(false);

        corvale::ui::ZRAppDelegate::WindowFactories factories;
        factories.localization = [this](QString const&) { return windowTexts(root / "texts"); };
        factories.legacyWindow = [](std::string const& nib) {
            auto window = std::make_shared<corvale::ui::ZRMainWindowController>(nib);
            window->setCountdownTick(std::chrono::milliseconds(20));
            return window;
        };
        factories.chatWindow = [](std::string const& nib) {
            auto window = std::make_shared<corvale::ui::MainWindowController>(nib);
            window->setCountdownTick(std::chrono::milliseconds(20));
            return window;
        };
        factories.callWindow = [this](std::string const&) { return callWindow; };
        delegate = std::make_unique<corvale::ui::ZRAppDelegate>(factories);
        view = std::make_unique<corvale::ui::View>(L"en", uiParams, *delegate,
                                                   std::make_unique<RecordingUrlOpener>(opened));
        app = std::make_unique<corvale::ui::UiApplication>(arguments, *scheduler, params, view.get(), platform.get(),
                                                           std::move(options));
        ASSERT_TRUE(app->init());
        ASSERT_TRUE(pump([&] { return view->mainWindowController() && view->getVoIpCallDialog(); }));
        if (waitForService) {
            ASSERT_TRUE(pump([&] { return !service->connected.empty(); }));
        }
        // The windows are wired by a task after the set-up.
        pump([] { return false; }, std::chrono::milliseconds(100));
    }

    // Runs the main loop and the scheduler's due tasks until `done` or the time-out.
    bool pump(std::function<bool()> const& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return runUntil(*scheduler, done, timeout);
    }

    template <class T>
    bool serviceGot(std::size_t count = 1)
    {
        return pump([&] { return service->all<T>().size() >= count; });
    }

    QWidget* window() const
    {
        auto* controller = dynamic_cast<WindowController*>(view->mainWindowController().get());
        return controller ? controller->window() : nullptr;
    }

    // The one prompt on the window, once it shows.
    QMessageBox* sheet()
    {
        pump([&] { return sheetsOf(window()).size() == 1; });
        const auto sheets = sheetsOf(window());
        return sheets.size() == 1 ? sheets.front() : nullptr;
    }

    void click(QMessageBox* box, QString const& title)
    {
        ASSERT_TRUE(box);
        for (auto* button : box->buttons()) {
            if (button->text() == title || button->text().startsWith(title + QStringLiteral(" ("))) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        }
        ADD_FAILURE() << "no button " << title.toStdString();
    }

    static QApplication& onOwnDisplay()
    {
        useOwnDisplay();
        return application();
    }

    // The Qt application before anything else makes a plain one.
    QApplication& qtApplication = application();
    fixtures::TempDir root;
    fixtures::ScopedEnv systemRoot{"HELMORA_ROOT", root.path().string()};
    // The folders of the system root the process uses.
    const bool folders = [this] {
        ::chmod(root.path().c_str(), 0755);
        std::filesystem::create_directories(root / "var/tmp");
        std::filesystem::create_directories(root / "work");
        std::filesystem::create_directories(root / "texts");
        return true;
    }();
    std::shared_ptr<common::TaskScheduler> scheduler =
        common::TaskScheduler::create(std::chrono::milliseconds(10), common::SessionId(-1),
                                      common::ILogger::create("TaskScheduler"));
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), nullptr);
    std::unique_ptr<ServicePeer> service = std::make_unique<ServicePeer>(*platform, *scheduler, kInstallationId);
    std::shared_ptr<RecordingCallWindow> callWindow = std::make_shared<RecordingCallWindow>();
    std::vector<std::string> opened;
    common::Params params;
    std::unique_ptr<corvale::ui::ZRAppDelegate> delegate;
    std::unique_ptr<corvale::ui::View> view;
    std::unique_ptr<corvale::ui::UiApplication> app;
};

} // namespace uitest
