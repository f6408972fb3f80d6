#pragma once
// What a QtCorePlatform holds. Each factory of the platform lives in a unit
// of its own beside its class (http/http_query_factory.cpp, ...) and builds
// its object from these members: the Qt thread, the scheduler for queues of
// its own, the shared network access manager and proxy authenticator.

#include <functional>
#include <memory>
#include <mutex>

#include "common/logging/ilogger.h"
#include "qtcoreplatform/application_thread.h"
#include "qtplatform/qt_core_platform.h"

class ProxyAuthenticator;
class QAuthenticator;
class QNetworkAccessManager;
class QNetworkProxy;

namespace common {
class ITaskQueue;
}

// How a factory hands out one of its Qt objects: when the owner lets go, the
// object's handlers are detached at once and the object itself is deleted at
// the Qt thread's next turn (at once when the thread has ended).
template <class Interface, class Object>
std::unique_ptr<Interface, std::function<void(Interface*)>> handOutQtObject(Object* object)
{
    return {object, [](Interface* released) {
                released->resetEventHandlers();
                deleteOnItsThread(static_cast<Object*>(released));
            }};
}

struct QtCorePlatform::Private {
    Private(common::ITaskScheduler* scheduler, ICredentialStorage* credentialStorage,
            std::unique_ptr<common::ILogger> logger);
    // Drops pending HTTP results, stops the Qt thread (the network access
    // manager is deleted on it), then releases the rest.
    ~Private();

    // On first need; on the caller's thread.
    ProxyAuthenticator& ensureProxyAuthenticator();
    QNetworkAccessManager* ensureNetworkAccessManager();

    // On the Qt thread, inside the manager's signal: fills `authenticator`
    // with cached credentials, or asks the role for them, or leaves it empty
    // (the request then fails with ProxyAuthenticationRequiredError).
    void onProxyAuthenticationRequired(QNetworkProxy const& proxy, QAuthenticator* authenticator);

    std::unique_ptr<common::ILogger> logger; // "QtPlatform"
    ApplicationThread applicationThread;
    common::ITaskScheduler* scheduler;
    std::shared_ptr<common::ITaskQueue> httpQueue; // "QtCorePlatform::HttpQuery"; queries share it
    std::shared_ptr<ProxyAuthenticator> proxyAuthenticator;
    QNetworkAccessManager* networkAccessManager = nullptr; // lives on the Qt thread
    // The handlers are replaced on the owner's thread and called on the Qt
    // thread: a replacement waits until a call in progress has returned, so
    // that the one replaced is never called again once it is out (its owner
    // may then go). Recursive: a handler may replace handlers itself.
    std::recursive_mutex handlersMutex;
    ProxyCredentialsAcceptedHandler credentialsAcceptedHandler;
    ProxyCredentialsRequestedHandler credentialsRequestedHandler;
    ICredentialStorage* credentialStorage;
};
