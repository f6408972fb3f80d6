/*
 * Implements the platform object that owns the Qt thread, the shared network access manager and
 * the proxy authenticator, and passes proxy challenges on to the role's handler. Construction
 * makes sure there is only one instance, sets the process-wide logger and message handler, then
 * builds Private, which starts the Qt thread. The authenticator and the manager are made on first
 * request. Private's destructor joins the Qt thread before it releases the handlers and the
 * authenticator, so no callback on that thread can reach them once they are gone.
 */
#include "qtplatform/qt_core_platform.h"

#include <utility>

#include <fmt/format.h>

#include <QAuthenticator>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QThread>

#include "common/taskscheduler/itask_scheduler.h"
#include "proxy/proxy_use.h"
#include "qt-platform-core/qt_platform_logging.h"
#include "qtcoreplatform/qt_core_platform_private.h"
#include "qtplatform/extra_ca.h"
#include "qtplatform/proxy_authenticator.h"

// ---- QtCorePlatform::Private ----

QtCorePlatform::Private::Private(common::ITaskScheduler* scheduler, ICredentialStorage* credentialStorage,
                                 std::unique_ptr<common::ILogger> logger)
    : logger(std::move(logger)),
      applicationThread(std::type_identity<QCoreApplication>{}),
      scheduler(scheduler),
      httpQueue(scheduler->getTaskQueue("QtCorePlatform::HttpQuery")),
      credentialStorage(credentialStorage)
{
}

QtCorePlatform::Private::~Private()
{
    httpQueue->finish(common::EMPTY_TASK, true);
    // deleteLater posts the deletion to the Qt thread. The loop's final DeferredDelete pass in
    // ApplicationThread::run carries it out during the join below.
    if (networkAccessManager)
        networkAccessManager->deleteLater();
    // The handlers and the authenticator may be in use on the Qt thread
    // until it has stopped.
    applicationThread.join();
    credentialsRequestedHandler = nullptr;
    credentialsAcceptedHandler = nullptr;
    // Released only after the join, because the challenge handler dereferences it on the Qt
    // thread.
    proxyAuthenticator.reset();
    httpQueue.reset();
    // Cleared last, once nothing is left that could log through it.
    QtPlatform::logger = nullptr;
}

ProxyAuthenticator& QtCorePlatform::Private::ensureProxyAuthenticator()
{
    // The first call builds it, reads the host settings and loads the stored credentials; later
    // calls return the same object.
    if (!proxyAuthenticator) {
        proxyAuthenticator = std::make_shared<ProxyAuthenticator>(credentialStorage);
        proxyAuthenticator->updateHostInformation();
        proxyAuthenticator->loadStoredCredentials();
    }
    return *proxyAuthenticator;
}

QNetworkAccessManager* QtCorePlatform::Private::ensureNetworkAccessManager()
{
    if (networkAccessManager)
        return networkAccessManager;
    // Ensured first, because the challenge handler dereferences proxyAuthenticator without
    // checking it.
    ensureProxyAuthenticator();
    auto create = [this] {
        networkAccessManager = new QNetworkAccessManager();
        // A direct connection runs the handler inside the signal, while the authenticator pointer
        // is still valid for filling in.
        QObject::connect(
            networkAccessManager, &QNetworkAccessManager::proxyAuthenticationRequired, networkAccessManager,
            [this](QNetworkProxy const& proxy, QAuthenticator* authenticator) {
                onProxyAuthenticationRequired(proxy, authenticator);
            },
            Qt::DirectConnection);
    };
    // Made on the Qt thread, where it lives.
    if (QThread::currentThread() == applicationThread.thread())
        create();
    else if (!applicationThread.callBlocking(create))
        qCritical("failed to call createNetworkAccessManager");
    // Stays null if the blocking call was refused, for example once join() has begun.
    return networkAccessManager;
}

void QtCorePlatform::Private::onProxyAuthenticationRequired(QNetworkProxy const& proxy,
                                                            QAuthenticator* authenticator)
{
    // The platform's own lines go to Qt's unnamed category, "default".
    auto& proxies = *proxyAuthenticator;
    // Only AskOwner goes on; the other answers have already dealt with the authenticator.
    if (answerProxyChallenge(proxies, proxy, authenticator, *QLoggingCategory::defaultCategory()) !=
        ProxyChallengeAnswer::AskOwner)
        return;
    std::lock_guard lock(handlersMutex);
    if (credentialsRequestedHandler) {
        // Marked before the handler is called, so a challenge that arrives meanwhile gets
        // AlreadyAsking. The text uses the authenticator's current host, for example "gw:3128",
        // not the challenged proxy's.
        proxies.requestingCredentials();
        credentialsRequestedHandler(fmt::format("{}:{}", proxies.hostName(), proxies.port()));
        return;
    }
    // With no handler set, the authenticator stays empty.
    qWarning() << "Cannot call the ui for proxy credentials";
}

// ---- QtCorePlatform ----

QtCorePlatform::QtCorePlatform(common::ITaskScheduler* scheduler, ICredentialStorage* credentialStorage)
{
    // exchange sets the flag and returns its old value in one step, so two racing constructors
    // cannot both get past; qFatal ends the process.
    if (QtPlatform::instantiated.exchange(true))
        qFatal("QtCorePlatform can only have one instance at a time and it's already instantiated");

    auto logger = common::ILogger::create("QtPlatform");
    // Published before Private is built, so messages from starting the Qt thread reach this
    // logger.
    QtPlatform::logger = logger.get();
    QtPlatform::installMessageHandler();
    try {
        d_ = std::make_unique<Private>(scheduler, credentialStorage, std::move(logger));
    } catch (...) {
        // Clears the globals set above, so no pointer to the destroyed logger remains and a later
        // construction is allowed.
        QtPlatform::logger = nullptr;
        QtPlatform::instantiated = false;
        throw;
    }
    // Runs once the Qt thread exists and reports through the platform logger.
    QtPlatform::applyExtraCaSetting(*d_->logger);
}

QtCorePlatform::~QtCorePlatform()
{
    QtPlatform::instantiated = false;
    d_.reset();
}

QThread* QtCorePlatform::qtThread() const
{
    return d_->applicationThread.thread();
}

std::shared_ptr<IProxyAuthenticator> QtCorePlatform::getProxyAuthenticator() const
{
    // Makes the authenticator on first use. The returned pointer shares ownership, so a caller
    // that holds it keeps it alive.
    d_->ensureProxyAuthenticator();
    return d_->proxyAuthenticator;
}

void QtCorePlatform::setProxyCredentialsAcceptedHandler(ProxyCredentialsAcceptedHandler handler)
{
    // Takes the same recursive mutex as the challenge path, so the handler waits for a call in
    // progress to finish before it is replaced.
    std::lock_guard lock(d_->handlersMutex);
    d_->credentialsAcceptedHandler = std::move(handler);
}

void QtCorePlatform::setProxyCredentialsRequestedHandler(ProxyCredentialsRequestedHandler handler)
{
    std::lock_guard lock(d_->handlersMutex);
    d_->credentialsRequestedHandler = std::move(handler);
}

std::unique_ptr<QtCorePlatform> createQtCorePlatform(common::ITaskScheduler* scheduler,
                                                     ICredentialStorage* credentialStorage)
{
    return std::make_unique<QtCorePlatform>(scheduler, credentialStorage);
}
