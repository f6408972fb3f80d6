#pragma once
// The logger's HTTP requests to the log-ingestion service.
//
// Every request carries the content type "application/json" and the header
// "Authorization: API-KEY <key>", and fails with a network error when it
// transfers nothing for the transfer time-out. TLS certificates are verified
// against the system's CAs and the extra CA file (qtplatform/extra_ca.h). A
// proxy that asks for credentials gets those the user stored under the
// keychain label "com.Brivant.Corvale.ProxyCredentials", once (and again once
// they changed). The key is
// never logged. Lines go to the Qt category "HttpNetworkManager".

#include <chrono>
#include <memory>

#include <QJsonObject>
#include <QObject>
#include <QString>

class ICredentialStorage;
class QAuthenticator;
class QNetworkAccessManager;
class QNetworkProxy;
class QNetworkReply;
class QUrl;

namespace loggerprocess {

class NetworkProxyFactory;

class HttpNetworkManager final : public QObject {
    Q_OBJECT

public:
    enum class Operation : int {
        Get = 0,
        Post = 1,
        Put = 2,
        Patch = 3,
        Delete = 4,
    };

    // `credentialStorage` null: the user's keychain.
    HttpNetworkManager(QString apiKey, std::chrono::milliseconds transferTimeout,
                       std::unique_ptr<ICredentialStorage> credentialStorage, QObject* parent);
    ~HttpNetworkManager() override;

    // Starts the request with `json` (indented) as its body. The reply belongs
    // to the access manager until the caller schedules its deletion.
    QNetworkReply* executeRequest(QString const& url, QJsonObject const& json, Operation operation);
    // The same with the body as it is.
    QNetworkReply* executeRequest(QString const& url, QByteArray const& body, Operation operation);

    QString const& apiKey() const { return apiKey_; }
    void setApiKey(QString apiKey) { apiKey_ = std::move(apiKey); }

    // The uploads' proxies (network_proxy_factory.h): after a request to
    // `url` could not reach its proxy, whether another candidate is left for
    // the next request; and every candidate counting again.
    bool passOverUnreachableProxy(QUrl const& url);
    void forgetUnreachableProxies();

    // The name of the QNetworkReply::NetworkError with that value, as Qt
    // spells it ("ContentAccessDenied"); "UnknownError" for any other value.
    static QString errorCodeToString(int code);

private:
    void onProxyAuthenticationRequired(QNetworkProxy const& proxy, QAuthenticator* authenticator);

    QString apiKey_;
    std::chrono::milliseconds transferTimeout_;
    QNetworkAccessManager* accessManager_;
    NetworkProxyFactory* proxies_; // owned by the manager
    int openRequests_ = 0;
    bool credentialsRefused_ = false; // since the access cache was cleared
    std::unique_ptr<ICredentialStorage> credentialStorage_;
};

} // namespace loggerprocess
