#pragma once
// The call window: shows a technician's voice call and collects the
// customer's decisions. An incoming call offers accept and decline and
// declines by itself after 30 seconds; accepting asks for the microphone
// when its use is still undecided (a refused microphone still accepts, to
// listen only); a running call shows both participants, the call's length
// after its title, a mute and a hang-up button; an ended call a close button.
// Every decision is an event (integer and flag) to one handler.
//
// Layouts are drawn after the current main-thread work (they read the state
// then); statuses at once. Without a localisation wrapper neither changes
// the screen; the stored values are used once one is set. The auto-decline
// and the call-length display each run one timer: arming or starting again
// replaces the earlier one.
//
// Main thread only. The microphone's answer may come on any thread; the
// window handles it on the main thread.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "common-ui/window_controller.h"
#include "common/util/main_thread_relay.h"
#include "osapi/microphone_access.h"
#include "osapi/platform_version.h"
#include "ui/rounded_colored_button.h"
#include "ui/voip_window_controller_protocol.h"

namespace corvale::ui {

// The call window's colours.
QColor acceptCallColor();
QColor acceptCallColorHighLight();
QColor declineCallColorHighLight();

// How long the call window's timers take, and its clock; tests shorten them
// and bring their own clock.
struct VoIPWindowTiming {
    std::chrono::milliseconds autoDecline{30'000};
    std::chrono::milliseconds callLengthTick{1'000};
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

class VoIPWindowController final : public WindowController, public VoIPWindowControllerProtocol {
public:
    using Timing = VoIPWindowTiming;

    // The delegate passes the nib name "VoIPWindowController".
    explicit VoIPWindowController(std::string windowNibName,
                                  std::unique_ptr<osapi::IMicrophoneAccess> microphone = osapi::createMicrophoneAccess(),
                                  Timing timing = {});
    ~VoIPWindowController() override;

    void showWindow() override;
    void setEventHandlerWithHandler(EventHandler handler) override;
    void switchLayoutWithLayout(int layout) override;
    void setCallStatusWithStatus(int status) override;
    void setAgentNameWithName(QString const& name) override;
    void setTalkingParticipantNameWithName(QString const& name) override;
    void setMicrophoneMutedWithMuted(bool muted) override;
    void setMicrophoneEnabledWithEnabled(bool enabled) override;
    void setAgentMicrophoneMutedWithMuted(bool muted) override;
    void setAutoDecline() override;
    void closeWindow() override;
    void setLocalizationWithLoc(std::shared_ptr<LocalizationWrapper> loc) override;

    // The buttons' actions.
    void onFirstButtonClicked();
    void onSecondButtonPressed();
    void onCloseButtonPressed();

    // The last call length shown ("00:00", "01:00:00").
    QString callLength() const { return callLength_; }

protected:
    void windowDidLoad() override;

private:
    void applyLayout();
    void applyStatus();
    void styleAccept();
    void styleMicrophone();
    void styleHangUp(std::uint32_t caption);
    void applyMicrophoneMuted();
    void startCallLengthDisplay();
    void updateCallLength();
    void microphoneAnswered(bool granted);
    void report(int event, bool flag);
    QString text(std::uint32_t id) const;

    const Timing timing_;
    osapi::PlatformVersion platformVersion_;

    // Outlets.
    QPointer<QLabel> titleLabel_;
    QPointer<QLabel> agentNameLabel_;
    QPointer<QLabel> statusLabel_;
    QPointer<QLabel> agentImage_;
    QPointer<RoundedColoredButton> agentMutedIcon_;
    QPointer<QLabel> customerImage_;
    QPointer<RoundedColoredButton> customerMutedIcon_;
    QPointer<RoundedColoredButton> firstButton_;
    QPointer<RoundedColoredButton> secondButton_;
    QPointer<QPushButton> closeButton_;
    QPointer<QLabel> firstButtonLabel_;
    QPointer<QLabel> secondButtonLabel_;
    QPointer<QWidget> firstButtonStackView_;
    QPointer<QWidget> secondButtonStackView_;

    // State.
    std::shared_ptr<LocalizationWrapper> localization_;
    QString agentName_ = QStringLiteral("Agent");
    QString talkingParticipant_;
    bool microphoneMuted_ = false;
    bool microphoneEnabled_ = true;
    int currentLayout_ = 0;
    int callStatus_ = 0;
    std::unique_ptr<QTimer> callTimer_;
    std::optional<std::chrono::system_clock::time_point> callStartTime_;
    std::unique_ptr<QTimer> autoDeclineTimer_;
    bool agentMicrophoneMuted_ = false;
    bool microphonePermissionGranted_ = true;
    bool microphoneRequestPending_ = false; // accepting waits for the microphone's answer
    EventHandler eventHandler_;
    QString callLength_ = QStringLiteral("00:00");
    // What the call-length display writes on: the title label and its text
    // before the length was added.
    QPointer<QLabel> callLengthLabel_;
    QString callLengthLabelOriginalText_;

    QObject context_; // queued work goes with the controller
    common::MainThreadRelay relay_;
    // Last: gone before the relay its answers are posted to.
    const std::unique_ptr<osapi::IMicrophoneAccess> microphone_;
};

} // namespace corvale::ui
