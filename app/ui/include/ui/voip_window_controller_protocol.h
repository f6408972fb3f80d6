#pragma once
// The call window's contract, as the call dialog adapter (VoIpDialogAdapter)
// drives it: layouts, statuses and events as plain integers (the numbers of
// IVoIpCallDialog), names as Qt strings. Main thread only.

#include <functional>
#include <memory>

#include <QString>

class LocalizationWrapper;

namespace corvale::ui {

class VoIPWindowControllerProtocol {
public:
    // (event, flag): 0 window closed, 1 accepted, 2 declined (flag: declined
    // automatically), 3 microphone mute toggled, 4 hung up.
    using EventHandler = std::function<void(int event, bool flag)>;

    virtual ~VoIPWindowControllerProtocol() = default;

    virtual void showWindow() = 0;
    virtual void setEventHandlerWithHandler(EventHandler handler) = 0;
    // 0 nothing shown, 1 incoming call, 2 accepted and connecting, 3 running,
    // 4 customer side only, 5 ended.
    virtual void switchLayoutWithLayout(int layout) = 0;
    // 0 normal, 1 and 2 the line unchanged, 3 the call's length (4 and 5 the
    // window sets itself: microphone refused, waiting for the microphone).
    virtual void setCallStatusWithStatus(int status) = 0;
    virtual void setAgentNameWithName(QString const& name) = 0;
    virtual void setTalkingParticipantNameWithName(QString const& name) = 0;
    virtual void setMicrophoneMutedWithMuted(bool muted) = 0;
    virtual void setMicrophoneEnabledWithEnabled(bool enabled) = 0;
    virtual void setAgentMicrophoneMutedWithMuted(bool muted) = 0;
    // Declines the call by itself (event 2, flag true) unless answered in 30 s.
    virtual void setAutoDecline() = 0;
    virtual void closeWindow() = 0;
    // Sent by the application delegate, not by the adapter.
    virtual void setLocalizationWithLoc(std::shared_ptr<LocalizationWrapper> loc) = 0;
};

} // namespace corvale::ui
