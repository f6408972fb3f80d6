#pragma once
// The technician's backend for one support session, served by a
// backend::Server: the PIN exchange, the session REST calls, the file
// transfer endpoint, installer downloads and the session WebSocket. Every
// endpoint answers as the real service does until a test switches a failure
// on; the WebSocket verifies and records every frame the applet sends,
// answers its join and heartbeats by the policies set, and sends whatever
// the test (or a scenario) asks for.
//
//   backend::Server server({.tls = pki->server});
//   backend::SessionBackend session(server);
//   server.start();
//   ... the service runs with WebsiteUrl = session.websiteUrl(), PinCode = session.pinCode() ...
//   auto join = session.messages().waitFor(backend::named("ConnectToSession"));
//   session.sendEvent(backend::technician::pickedUp("Ann"));
//
// Endpoints (paths under the server's base; the platform text is free; a
// session id or PIN in a path or query is percent-decoded):
//   POST /Applet/api/Sessions/v1/InitPrivateSession      the PIN exchange
//   GET  /api/v1/sessions/<session id>/host              the session's backend host
//   GET  /api/v1/sessions/<PIN>/applet-params?platform=  the applet's session parameters
//   GET  /leavebehind-<platform>-latest.json             the newest leave-behind version
//   GET  /leavebehind/<version>/download                 that version's package
//   GET  /Unattended/api/v1/GetAppletDownloadParam?[pincode=<PIN>&]platform=
//                                                        the installer, and the PIN's applet-params as "GetParamsUrl"
//   PUT  /Transfer/Upload?guid=<guid>                    a file from the customer
//   GET  /Transfer/Download?guid=<guid>                  a file from the technician
//   GET  /installers/<name>                              an installer, named by Content-Disposition
//   WebSocket /sessions/<session id>/socket             the session WebSocket

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend-session/applet_messages.h"
#include "backend-session/technician_messages.h"
#include "backend/message.h"
#include "backend/recording.h"
#include "backend/server.h"
#include "backend/websocket.h"

namespace backend {

// The endpoints a failure can be switched on for.
enum class Endpoint {
    InitPrivateSession,
    SessionHost,
    AppletParams,
    LeaveBehindVersion,
    LeaveBehindDownload,
    AppletDownloadParam,
    FileUpload,
    FileDownload,
    Installer,
    SessionSocket, // the upgrade request: a reply other than 101 refuses it
};

// How the backend answers a join (ConnectToSession). A join that names
// another session is always rejected.
enum class JoinAnswer {
    Accept,  // ConnectToSessionAccepted with the missed events and features
    Reject,  // ConnectToSessionRejected
    Pending, // ConnectToSessionPending
    Ignore,  // no answer
    Drop,    // the connection is dropped without a closing handshake
};

struct JoinPolicy {
    JoinAnswer answer = JoinAnswer::Accept;
    // The description of an acceptance, the text of a rejection or of a pending answer.
    std::string text = "welcome";
    // Events without an id get the next ones, in order, when the answer is sent.
    std::vector<SessionEvent> missedEvents{};
    std::vector<std::int16_t> features{};
    // Sent right after an acceptance or a pending answer; nothing when absent.
    std::optional<ConnectionSettings> connectionSettings = ConnectionSettings{};
};

struct HeartbeatPolicy {
    enum class Mode {
        Answer,   // every heartbeat of the applet is answered with one
        Periodic, // the backend sends one every period, whatever the applet does
        Silent,   // the backend never sends one
    };
    Mode mode = Mode::Answer;
    std::chrono::milliseconds period{1000};
};

// A file the customer uploaded.
struct UploadedFile {
    std::string guid{};
    std::string fileName{}; // from the filename of Content-Disposition, quotes removed
    std::string contentType{};
    std::string bytes{};
};

// A file the technician offers for download.
struct OfferedFile {
    std::string bytes{};
    // Served in pieces of this size with a pause before each but the first (0: at once).
    std::size_t pieceSize = 0;
    std::chrono::milliseconds pieceDelay{0};
};

class SessionBackend {
public:
    struct Options {
        std::string pinCode = "123456";
        std::string sessionId = "9f6a2c1e-5b7d-4e3a-8c21-0d4f6b8a9e17";
        // The host the session-host call names.
        std::string backendHost = "127.0.0.1";
        // What the PIN exchange gives as the WebSocket address; by default the
        // session WebSocket of this server, wss:// when the exchange came over
        // TLS, ws:// otherwise.
        std::optional<std::string> webSocketUrl{};
        // The body of applet-params; by default a JSON object with "SessionId",
        // "WebsocketUrl" and "FileTransferUrl".
        std::optional<std::string> appletParams{};
        std::string leaveBehindVersion = "5.14.0.1361";
        std::string leaveBehindPackage = "leave-behind package";
        // The installer GetAppletDownloadParam names (see addInstaller).
        std::string appletInstaller = "applet.zip";
        std::string appletVersion = "5.14.0.1361";
        JoinPolicy join{};
        HeartbeatPolicy heartbeats{};
        // Whether each chat line of the customer comes back to the session as
        // a chat event of source 0, as the real service shares a line with
        // every participant (the session window shows the customer's own lines
        // from these).
        bool echoChat = false;
        // Each frame of the applet once it is recorded, on the server's io thread.
        std::function<void(AppletMessage const&)> onMessage{};
    };

    // Adds the endpoints to `server` (which may already run). The server may
    // outlive the session backend: its endpoints then answer 410.
    explicit SessionBackend(Server& server);
    SessionBackend(Server& server, Options options);
    ~SessionBackend();
    SessionBackend(SessionBackend const&) = delete;
    SessionBackend& operator=(SessionBackend const&) = delete;

    std::string const& pinCode() const;
    std::string const& sessionId() const;
    // Addresses on this server, TLS or plain (the server must be started).
    std::string websiteUrl(bool tls = true) const;      // the service's "WebsiteUrl" and "BaseUrl"
    std::string webSocketUrl(bool tls = true) const;    // the session WebSocket
    std::string fileTransferUrl(bool tls = true) const; // the service's "FileTransferUrl"
    std::string installerUrl(std::string const& name, bool tls = true) const;
    std::string const& webSocketPath() const;

    // ---- failures ----

    // The next `times` requests of the endpoint get `reply` instead of their answer.
    void failNext(Endpoint endpoint, Reply reply, int times = 1);
    // Every request of the endpoint gets `reply`, until cleared.
    void failAlways(Endpoint endpoint, Reply reply);
    void clearFailures(Endpoint endpoint);
    void clearFailures();

    // ---- policies (safe while running) ----

    void setJoinPolicy(JoinPolicy policy);
    void setHeartbeats(HeartbeatPolicy policy);
    void setChatEcho(bool echo);

    // ---- files ----

    void offerFile(std::string guid, OfferedFile file);
    Recording<UploadedFile>& uploads();
    // Served with "Content-Disposition: attachment; filename=<name>", or with
    // the given value, or without the header when it is empty.
    void addInstaller(std::string name, std::string bytes, std::optional<std::string> contentDisposition = {});

    // ---- the session WebSocket ----

    // Every frame the applet sent, in arrival order, across reconnects.
    Recording<AppletMessage>& messages();
    // WebSockets accepted so far.
    int connections() const;
    bool waitForConnection(int count = 1, std::chrono::milliseconds timeout = defaultWait) const;
    // The connection open now, or null.
    std::shared_ptr<WebSocketPeer> peer() const;

    // To the open connection; false when there is none. `sendEvent` gives an
    // event without id the next one ("event-<n>") and without time the current one.
    bool send(Frame frame);
    bool sendText(std::string text);
    bool sendEvent(SessionEvent event);
    bool close(int code = 1000, std::string reason = {});
    bool drop();

private:
    struct State;
    std::shared_ptr<State> state_;
};

std::string toString(Endpoint endpoint);

} // namespace backend
