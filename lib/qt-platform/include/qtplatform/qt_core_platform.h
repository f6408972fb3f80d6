#pragma once
// The network platform of a process.
//
// A role that uses the network, local sockets or child processes makes one
// platform with createQtCorePlatform() at start-up, after its task scheduler
// (which made the Qt application object on the main thread), and destroys it
// last. The platform runs the process's Qt thread: a worker thread with an
// event loop of its own, on which every object the platform makes lives.
// Calls from the main thread are posted to that thread; results come back as
// tasks on the scheduler's queues ("QtCorePlatform::HttpQuery", one per
// platform, shared by every HTTP query; one queue of its own for each
// WebSocket and each directory watcher), or as handler calls on the Qt
// thread (local sockets and servers, child processes, MQTT clients).
//
// While the platform exists, Qt's log output goes to its component logger
// "QtPlatform" (qt_platform_logging.h).
//
// TLS: every connection verifies certificates against the system's CAs. When
// the environment variable HELMORA_EXTRA_CA_FILE names a PEM file, its
// certificates are trusted as well, process-wide, from the platform's
// construction on (tests and the demo trust their own CA this way).

#include <memory>

#include "qtplatform/iqt_platform.h"

class ICredentialStorage;

namespace common {
class ITaskScheduler;
}

class QtCorePlatform final : public IQtPlatform, public IQtNetworkPlugin, public IQtProcessPlugin {
public:
    // Use createQtCorePlatform().
    QtCorePlatform(common::ITaskScheduler* scheduler, ICredentialStorage* credentialStorage);
    // Drops the HTTP results still queued, stops the Qt thread and waits for it.
    ~QtCorePlatform() override;
    QtCorePlatform(QtCorePlatform const&) = delete;
    QtCorePlatform& operator=(QtCorePlatform const&) = delete;

    QThread* qtThread() const override;

    // IQtSocketPlugin
    ILocalSocket::Ptr createLocalSocket() const override;
    ILocalSocketServer::Ptr createLocalSocketServer(std::string const& name) const override;
    std::unique_ptr<IFileWatcher> createFileWatcher(boost::filesystem::path const& directory,
                                                    IFileWatcher::Callback callback) const override;

    // IQtNetworkPlugin
    IHttpQuery::Ptr createQuery() const override;
    IWebSocket::Ptr createWebSocket() const override;
    std::shared_ptr<IMqttClient> createMqttClient() const override;
    std::shared_ptr<IProxyAuthenticator> getProxyAuthenticator() const override;
    std::shared_ptr<IUdpSocket> createUdpSocket() const override;
    void setProxyCredentialsAcceptedHandler(ProxyCredentialsAcceptedHandler handler) override;
    void setProxyCredentialsRequestedHandler(ProxyCredentialsRequestedHandler handler) override;

    // IQtProcessPlugin
    IQtProcess::Ptr createProcessController(IQtProcess::ProcessType type, std::wstring const& program,
                                            std::wstring const& workingDirectory,
                                            std::vector<std::wstring> const& arguments,
                                            bool validateSignature) const override;

    struct Private;

private:
    std::unique_ptr<Private> d_;
};

// Makes the process's platform: starts the Qt thread (which throws when it
// cannot) and reads the extra CA setting. The scheduler must outlive the
// platform; the credential storage may be null (no stored proxy credentials).
// A second platform while one exists is a programming error that ends the
// process.
std::unique_ptr<QtCorePlatform> createQtCorePlatform(common::ITaskScheduler* scheduler,
                                                     ICredentialStorage* credentialStorage);
