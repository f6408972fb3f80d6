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

} // namespace

HttpNetworkManager::HttpNetworkManager(QString apiKey, std::chrono::milliseconds transferTimeout,
                                       std::unique_ptr<ICredentialStorage> credentialStorage, QObject* parent)
    : QObject(parent),
      apiKey_(std::move(apiKey)),
      transferTimeout_(transferTimeout),
      accessManager_(new QNetworkAccessManager(this)),
      credentialStorage_(credentialStorage ? std::move(credentialStorage) : std::make_unique<CredentialStorage>())
{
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
    return accessManager_->sendCustomRequest(request, verbOf(operation), body);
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
    // Offered once: when the proxy asks again, the stored credentials were
    // refused, and the request fails instead of asking for ever.
    if (!authenticator->user().isEmpty() && authenticator->user() == storedUser)
        return;
    authenticator->setUser(storedUser);
    authenticator->setPassword(QString::fromStdWString(password));
}

} // namespace loggerprocess
