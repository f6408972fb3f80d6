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

#include "interprocess/ipc_qt_socket_plugin.h"
#include "qtplatform/ihttp_query.h"
#include "qtplatform/iqt_process.h"

class IProxyAuthenticator;

// Local sockets, local socket servers and directory watchers.
class IQtSocketPlugin {
public:
    virtual ~IQtSocketPlugin() = default;
};

// The platform as the process framework holds it: its socket plug-in, and
// the factory of interprocess endpoints on its Qt thread.
class IQtPlatform : public IQtSocketPlugin, public IpcQtSocketPlugin {
public:
    ~IQtPlatform() override = default;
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
    // The process's proxy authenticator, made on first use.
    virtual std::shared_ptr<IProxyAuthenticator> getProxyAuthenticator() const = 0;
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
