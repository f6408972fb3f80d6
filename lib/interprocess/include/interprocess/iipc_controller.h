#pragma once
// A process's interprocess endpoint, as the application code sees it.
//
// Every role that talks to another role owns one controller, made by the
// network platform (interprocess::createIpcController) with the role's
// own endpoint name, the installation id and a task queue "IpcController".
// A service role calls startServer() once; a client role calls
// connectToService() with the name of the role it talks to, and again on its
// own timer after a failed or lost connection (nothing reconnects by itself).
//
// Every operation is posted to the platform's Qt thread and returns at once;
// results arrive as notifications, which run as tasks on the controller's
// queue, in the order the transport saw the events. Register observers right
// after making the controller: an observer sees only the notifications whose
// tasks run after it registered.
//
// The payload of every message is one JSON text (the envelope of
// interprocess/messages/ipcmessages.h); the controller never looks inside it.
// A message for a peer that is not connected waits until the peer connects
// and is written to it before onIpcClientConnected() is notified.

#include <cstdint>
#include <functional>
#include <string>

#include "common/application/application_type.h"
#include "common/observable.h"

namespace interprocess {

class IIpcControllerClient {
public:
    virtual ~IIpcControllerClient() = default;

    // The argument is the socket's path, not the endpoint's name.
    virtual void onIpcServerListening(std::string const& /*socketPath*/) {}
    virtual void onIpcServerListenFailed(std::string const& /*socketPath*/) {}
    virtual void onIpcClientConnected(std::string const& /*peerName*/) {}
    // A lost peer, and also a connection attempt that failed.
    virtual void onIpcClientDisconnected(std::string const& /*peerName*/) {}
    // `from` is the sender's endpoint name as a role; None for any other name.
    virtual void onIpcClientMessageReceived(common::ApplicationType const& from, std::string const& json) = 0;
};

class IIpcController : public common::Observable<IIpcControllerClient> {
public:
    ~IIpcController() override = default;

    // Listens at the socket path of the own endpoint name.
    virtual void startServer() = 0;
    virtual void send(common::ApplicationType const& to, std::string const& json) = 0;
    // Connects to the server at the socket path of `peerName`.
    virtual void connectToService(std::string const& peerName) = 0;
    // Closes the connection to `peer`; messages still waiting for it stay.
    virtual void disconnectApplication(common::ApplicationType const& peer) = 0;
    // Asks the server's admission (PeerAdmission) again about every peer that
    // connected to it, with the user it connected as, and closes each one it
    // refuses now: whom a rule admits may change (the console user does).
    // Each closed peer is reported disconnected. Nothing to do for an
    // endpoint that serves no admission.
    virtual void reviewAdmissions() {}
    // Stops listening, closes every connection and waits (on the Qt thread,
    // up to 5 s per peer) until what was written has gone out.
    virtual void disconnectAndStop() = 0;
};

// Whom a server takes under the name a peer gives: asked once per connection,
// after its handshake has named it and before anything it sends is read,
// with the user the peer process runs as (the system's word, not the
// peer's). A peer refused here is closed at once and never reported as
// connected. Every connection has passed the peer check of
// osapi/local_peer.h before. An empty admission takes every name.
using PeerAdmission = std::function<bool(std::string const& peerName, std::uint32_t peerUserId)>;

// One peer bound to one controller, for a component that talks to that peer only.
struct IpcSendChannel {
    common::ApplicationType target = common::ApplicationType::None;
    IIpcController* controller = nullptr;

    void send(std::string const& json) const { controller->send(target, json); }
};

// The socket path of an endpoint: "/var/tmp/<name>_<installationId>" under
// the system root (osapi/system_root.h). Empty when the installation id is
// not a plain name part (letters, digits, '_', '-'): no server can listen
// there and no client reaches anything.
std::string getSocketString(std::string const& name, std::string const& installationId);

} // namespace interprocess
