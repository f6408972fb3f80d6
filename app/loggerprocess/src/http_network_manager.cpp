#include "http_network_manager.h"

#include <QAuthenticator>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "common/credentials/credential_storage.h"
#include "common/util/assertion.h"
#include "network_proxy_factory.h"

namespace loggerprocess {

namespace {

Q_LOGGING_CATEGORY(HttpNetworkManagerLog, "HttpNetworkManager", QtDebugMsg)

QByteArray verbOf(HttpNetworkManager::Operation operation)
{
    switch (operation) {
    case HttpNetworkManager::Operation::Get:
        return "GET";
    case HttpNetworkManager::Operation::Post:
        return "POST";
    case HttpNetworkManager::Operation::Put:
        return "PUT";
    case HttpNetworkManager::Operation::Patch:
        return "PATCH";
    case HttpNetworkManager::Operation::Delete:
        return "DELETE";
    }
    BOOST_ASSERT_MSG(false, "Not supported Network Operation Type");
    return "GET";
}

// Whether the request's credentials may have been refused. A proxy that
// answers wrong credentials for an https tunnel with 401 instead of 407
// reaches the network library as a protocol error that only its text tells
// (the process installs no translation of it).
bool mayHaveRefusedCredentials(QNetworkReply const& reply)
{
    switch (reply.error()) {
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::AuthenticationRequiredError:
        return true;
    case QNetworkReply::UnknownNetworkError:
        return reply.errorString() == QLatin1String("Error communicating with HTTP proxy");
    default:
        return false;
    }
}

} // namespace

HttpNetworkManager::HttpNetworkManager(QString apiKey, std::chrono::milliseconds transferTimeout,
                                       std::unique_ptr<ICredentialStorage> credentialStorage, QObject* parent)
    : QObject(parent),
      apiKey_(std::move(apiKey)),
      transferTimeout_(transferTimeout),
      accessManager_(new QNetworkAccessManager(this)),
      proxies_(new NetworkProxyFactory),
      credentialStorage_(credentialStorage ? std::move(credentialStorage) : std::make_unique<CredentialStorage>())
{
    accessManager_->setProxyFactory(proxies_); // the manager owns it
    connect(accessManager_, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &HttpNetworkManager::onProxyAuthenticationRequired);
}

HttpNetworkManager::~HttpNetworkManager() = default;

QNetworkReply* HttpNetworkManager::executeRequest(QString const& url, QJsonObject const& json, Operation operation)
{
    return executeRequest(url, QJsonDocument(json).toJson(), operation);
}

QNetworkReply* HttpNetworkManager::executeRequest(QString const& url, QByteArray const& body, Operation operation)
{
    QUrl const parsed(url);
    if (!parsed.isValid())
        qCWarning(HttpNetworkManagerLog) << "Invalid request URL.";
    QNetworkRequest request(parsed);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("Authorization", "API-KEY " + apiKey_.toUtf8());
    request.setTransferTimeout(static_cast<int>(transferTimeout_.count()));
    QNetworkReply* const reply = accessManager_->sendCustomRequest(request, verbOf(operation), body);
    ++openRequests_;
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // Refused credentials stay in the manager's cache and go with every
        // later request, and a proxy that refuses them without asking again
        // (some answer 401) would never hear the ones the user stores next.
        // The cache goes once no request is open (clearing it aborts them).
        if (mayHaveRefusedCredentials(*reply))
            credentialsRefused_ = true;
        if (--openRequests_ == 0 && credentialsRefused_) {
            credentialsRefused_ = false;
            accessManager_->clearAccessCache();
        }
    });
    return reply;
}

bool HttpNetworkManager::passOverUnreachableProxy(QUrl const& url)
{
    return proxies_->passOverUnreachable(url);
}

void HttpNetworkManager::forgetUnreachableProxies()
{
    proxies_->forgetUnreachable();
}

QString HttpNetworkManager::errorCodeToString(int code)
{
    char const* const name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
    return name ? QString(name) : QString("UnknownError");
}

void HttpNetworkManager::onProxyAuthenticationRequired(QNetworkProxy const& proxy, QAuthenticator* authenticator)
{
    qCInfo(HttpNetworkManagerLog) << "Proxy authentication required for:" << proxy.hostName() << ":" << proxy.port();
    std::wstring user;
    std::wstring password;
    credentialStorage_->loadCredentials(common::kProxyCredentialsLabel, user, password);
    QString const storedUser = QString::fromStdWString(user);
    QString const storedPassword = QString::fromStdWString(password);
    // Offered once: when the proxy asks again, the stored credentials were
    // refused, and the request fails instead of asking for ever. Credentials
    // changed since are offered.
    if (!authenticator->user().isEmpty() && authenticator->user() == storedUser &&
        authenticator->password() == storedPassword)
        return;
    authenticator->setUser(storedUser);
    authenticator->setPassword(storedPassword);
}

} // namespace loggerprocess
