#pragma once
// What the applet sends on the session WebSocket, as the backend reads it:
// every frame is verified as a KinloProtocol::Channels::AppletToBackend::Message
// and named after what it carries; a verified message is read in place with
// the generated accessors (include <protocol/schema/backend_channel_generated.h>).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace KinloProtocol::Channels::AppletToBackend {
struct Message;
} // namespace KinloProtocol::Channels::AppletToBackend

namespace backend {

// One frame the applet sent.
struct AppletMessage {
    enum class Kind {
        Invalid,             // did not verify
        None,                // verified, without payload
        Heartbeat,           // payload 1
        Join,                // payload 2, ConnectToSession
        SessionCommand,      // payload 3
        CustomerEvent,       // payload 4
        FileBrowserResponse, // payload 5
    };

    // The session WebSocket it came on: 1 for the first, 2 after a reconnect, ...
    int connection = 0;
    bool textFrame = false;
    std::string bytes{};
    Kind kind = Kind::Invalid;
    // What the message is, by the protocol's names: "Heartbeat",
    // "ConnectToSession", the session command ("SendChatMessage",
    // "CustomerSessionEnd", ...; the file-transfer event for a file-transfer
    // command, "UploadStarted", ...; "MediaAnswer"; "Pause" or "Resume" of
    // the screen sharing), the customer event ("RemoteControlPermission",
    // ...), the file-browser response ("FolderContent", ...). "NONE" for a
    // union without type, "invalid" for a frame that did not verify.
    std::string name{};
    // The name and the fields that matter, on one line, for logs and the demo.
    std::string summary{};

    bool valid() const { return kind != Kind::Invalid; }
    // The message read in place (valid as long as this record); null when invalid.
    KinloProtocol::Channels::AppletToBackend::Message const* message() const;
};

// Verifies and names one frame; `connection` and `textFrame` are left to the caller.
AppletMessage readAppletMessage(std::string_view bytes);

// Matches for Recording<AppletMessage>::waitFor.
std::function<bool(AppletMessage const&)> named(std::string name);
std::function<bool(AppletMessage const&)> ofKind(AppletMessage::Kind kind);

} // namespace backend
