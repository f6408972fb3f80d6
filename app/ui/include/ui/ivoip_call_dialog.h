#pragma once
// The call window as the session-window application drives it: one
// technician's voice call at a time, shown in layouts, with a status line,
// and the customer's decisions coming back as events. Main thread only.

#include <cstdint>
#include <functional>
#include <string>

namespace corvale::ui {

class IVoIpCallDialog {
public:
    // What the customer did; the flag of CallDeclined tells that nobody
    // answered and the window declined by itself.
    enum class Event : std::int32_t {
        WindowClosed = 0,
        CallAccepted = 1,
        CallDeclined = 2,
        MicrophoneMuteToggled = 3,
        HungUp = 4,
    };
    enum class Layout : std::int32_t {
        Nothing = 0,
        IncomingCall = 1,
        Connecting = 2,
        Running = 3,
        CustomerOnly = 4,
        Ended = 5,
    };
    // 1 and 2 leave the status line as it is; 3 shows the call's length.
    enum class CallStatus : std::int32_t { Normal = 0, Keep1 = 1, Keep2 = 2, CallLength = 3 };

    using EventHandler = std::function<void(Event event, bool flag)>;

    virtual ~IVoIpCallDialog() = default;

    virtual void showWindow() = 0;
    virtual void setEventHandler(EventHandler handler) = 0;
    virtual void switchLayout(Layout layout) = 0;
    virtual void setCallStatus(CallStatus status) = 0;
    virtual void setAgentName(std::string const& name) = 0;              // UTF-8
    virtual void setTalkingParticipantName(std::string const& name) = 0; // UTF-8
    virtual void setMicrophoneMuted(bool muted) = 0;
    virtual void setAgentMicrophoneMuted(bool muted) = 0;
    virtual void setMicrophoneEnabled(bool enabled) = 0;
    // The window declines the call by itself unless it is answered in time.
    virtual void setAutoDecline() = 0;
    virtual void close() = 0;
};

} // namespace corvale::ui
