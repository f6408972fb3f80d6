#pragma once
// A technician's part of a support session as a small script, for the demo
// and for end-to-end tests: one step per line, run in order against a
// SessionBackend.
//
//   # the customer joins, the technician picks up and chats
//   join accept features=0,9
//   expect ConnectToSession
//   pickedup "Ann"
//   chat "Hello, how can I help?"
//   expect SendChatMessage within 2m
//   command RemoteControlPermissionRequest agentName="Ann"
//   expect RemoteControlPermission
//   ended technician
//
// Words are separated by blanks; "..." holds blanks (\" and \\ escape), a
// word key=value (the value quoted or not) is a named argument, '#' starts a
// comment line. Durations are milliseconds, or a number with ms, s or m.
// Steps:
//   expect <name> [within <duration>]   waits for the applet's next message of
//                                       that name (AppletMessage::name;
//                                       "invalid" for a frame that did not
//                                       verify), after the one the last
//                                       expect matched
//   wait <duration>
//   join accept|reject|pending|ignore|drop [text="..."] [features=<n>,...]
//        [settings=off]                 how the joins to come are answered
//   heartbeats answer|off|every <duration>
//   chatecho on|off                     whether the customer's chat lines come
//                                       back as chat events, as every
//                                       participant gets them
//   settings [heartbeatPeriodMs=<n>] [heartbeatTimeoutMs=<n>]
//            [pingPeriodMs=<n>] [pingTimeoutMs=<n>]   ConnectionEstablished now
//   pickedup ["technician name"]
//   hold | returned
//   ended customer|technician|timeout
//   chat "message" [sender="name"] [source=<n>]
//   transferred "technician name"
//   recording started|stopped
//   clipboardsync on|off
//   remoteaccess started|ended|paused|resumed technician|customer [view|control]
//   stream [wallpaper=on|off] [level=<n>] [width=<n> height=<n>]
//          [minKbps=<n>] [maxKbps=<n>] [fps=<n>]
//   featuresdisabled <feature>[:<reason>] ...
//   enduserinput on|off
//   filetransfer uploadstarted fileGuid=<g> fileName="..." [fileSizeKb=<n>]
//                [isAutoDownload=on|off] [source=<n>]
//   filetransfer uploadfinished|downloadstarted|failed fileGuid=<g>
//   filetransfer cancelled fileGuid=<g> [source=<n>]
//   event <session event number>        an event without fields
//   command <customer command> [field=value ...]   by the protocol's names,
//                                       e.g. command SetCursor transparency=0.5
//   media "signalling text"
//   viewer offer                        the technician's media peer makes its
//                                       offer (a media message)
//   viewer frames [within <duration>]   waits for a decoded frame
//   viewer mouse <x> <y>                moves the customer's pointer (-1 to 1
//                                       across the shared screen)
//   viewer save "file.png"              the newest decoded frame as a PNG
//   reboot <mode>                        0 normal, 1 forced, 2 safe mode
//   website "url" [browser="name"]
//   browse folder|file|filemanager "path"
//   browse permission
//   send <hex bytes>                    a binary frame as it is
//   sendtext "text"                     a text frame
//   close [code]
//   drop
// Every step that sends waits (up to the expect time) for an open session
// WebSocket first.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace backend {

class SessionBackend;

class Scenario {
public:
    // One step, ready to run; false when it failed (the reason reported).
    struct Step;

    // Nothing, and the line and reason in `error`, when the text has a fault.
    static std::optional<Scenario> parse(std::string_view text, std::string& error);
    static std::optional<Scenario> load(std::string const& path, std::string& error);

    Scenario(Scenario&&) noexcept;
    Scenario& operator=(Scenario&&) noexcept;
    ~Scenario();

    std::size_t size() const;

    // Runs the steps in order until one fails. `report` hears each step as it
    // starts and why one failed. How long an expect waits when its step does
    // not say (and how long a sending step waits for a connection).
    // `prepared` is called once, before the first step that is not a join or
    // heartbeats answer or chatecho (or at the end): from then on the applet is answered
    // as the scenario sets out up front, so a host may let it in.
    bool run(SessionBackend& backend, std::function<void(std::string const&)> const& report = {},
             std::chrono::milliseconds expectTimeout = std::chrono::seconds(30),
             std::function<void()> const& prepared = {}) const;

private:
    Scenario();
    std::vector<std::shared_ptr<Step const>> steps_;
};

} // namespace backend
