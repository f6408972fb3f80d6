#pragma once
// What the network platform offers, grouped by the plug-ins a role sees.
//
// QtCorePlatform (qt_core_platform.h) implements every plug-in. Each factory
// runs on the caller's thread and returns an object that lives on the
// platform's Qt thread; the owner decides its life through the returned
// pointer, whose deleter detaches the object's handlers before it is
// disposed of on the Qt thread. Every object must be released before the
// platform is destroyed.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "qtplatform/ifile_watcher.h"
#include "qtplatform/ihttp_query.h"
#include "qtplatform/ilocal_socket.h"
#include "qtplatform/ilocal_socket_server.h"
#include "qtplatform/imqtt_client.h"
#include "qtplatform/iqt_process.h"
#include "qtplatform/iudp_socket.h"
#include "qtplatform/iwebsocket.h"

class IProxyAuthenticator;
class QThread;

// Local sockets, local socket servers and directory watchers.
class IQtSocketPlugin {
public:
    virtual ~IQtSocketPlugin() = default;

    // A client of a local socket server; while it has no server it tries
    // again every 3 s. Its handler runs on the Qt thread.
    virtual ILocalSocket::Ptr createLocalSocket() const = 0;
    // A server listening under `name` (UTF-8): a path, or a name in the
    // system's temporary folder. Its handler runs on the Qt thread.
    virtual ILocalSocketServer::Ptr createLocalSocketServer(std::string const& name) const = 0;
    // Watches `directory`, whose first look is taken before this returns.
    // `callback` runs as a task on the watcher's own queue
    // ("QtCorePlatform::FileWatcher"). Destroy the watcher on the owner's
    // thread.
    virtual std::unique_ptr<IFileWatcher> createFileWatcher(boost::filesystem::path const& directory,
                                                            IFileWatcher::Callback callback) const = 0;
};

// The platform as the process framework holds it: its socket plug-in, and
// its Qt thread, on which the libraries above it (the interprocess transport)
// place their own Qt objects.
class IQtPlatform : public IQtSocketPlugin {
public:
    ~IQtPlatform() override = default;

    // Runs from the platform's construction to its destruction.
    virtual QThread* qtThread() const = 0;
};

// HTTP, WebSocket, MQTT and UDP clients, and the process's proxy credentials.
class IQtNetworkPlugin {
public:
    // Proxy host, port, user name and password (UTF-8). Kept for the role;
    // the platform itself does not call it.
    using ProxyCredentialsAcceptedHandler =
        std::function<void(std::string const& host, std::uint16_t port, std::string const& user,
                           std::string const& password)>;
    // Called on the Qt thread when a proxy asks for credentials the process
    // does not have: "<host>:<port>". The receiver re-posts to its own thread
    // and answers through IProxyAuthenticator::setCredentials.
    using ProxyCredentialsRequestedHandler = std::function<void(std::string const& hostAndPort)>;

    virtual ~IQtNetworkPlugin() = default;

    // A new one-shot HTTP query.
    virtual IHttpQuery::Ptr createQuery() const = 0;
    // A new WebSocket connection; its events come as tasks on its own queue
    // ("QtCorePlatform::WebSocket"). It answers proxy challenges with the
    // process's proxy authenticator.
    virtual IWebSocket::Ptr createWebSocket() const = 0;
    // A new MQTT client; its callbacks run on the Qt thread. It answers
    // proxy challenges with the process's proxy authenticator. Letting go of
    // the last reference, on any thread (also inside one of its callbacks),
    // clears its callbacks, ends its connection and disposes of it on the Qt
    // thread.
    virtual std::shared_ptr<IMqttClient> createMqttClient() const = 0;
    // The process's proxy authenticator, made on first use.
    virtual std::shared_ptr<IProxyAuthenticator> getProxyAuthenticator() const = 0;
    // Released when its last holder lets go; datagrams written before still
    // go out.
    virtual std::shared_ptr<IUdpSocket> createUdpSocket() const = 0;
    // Replace the stored handler; an empty function clears it. Install them
    // before the first request.
    virtual void setProxyCredentialsAcceptedHandler(ProxyCredentialsAcceptedHandler handler) = 0;
    virtual void setProxyCredentialsRequestedHandler(ProxyCredentialsRequestedHandler handler) = 0;
};

// Child processes.
class IQtProcessPlugin {
public:
    virtual ~IQtProcessPlugin() = default;

    // A controller of one child `program` (relative programs run from
    // `workingDirectory`), attached or detached. With `validateSignature` the
    // program's code signature is checked before every start.
    virtual IQtProcess::Ptr createProcessController(IQtProcess::ProcessType type, std::wstring const& program,
                                                    std::wstring const& workingDirectory,
                                                    std::vector<std::wstring> const& arguments,
                                                    bool validateSignature) const = 0;
};
