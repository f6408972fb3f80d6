#pragma once
// TLS problems as metric records of the Health group, for every TLS user of
// the platform (HTTP queries, WebSockets, the MQTT client):
//   "health-ssl-error"           certificate errors that failed a handshake
//   "health-ignored-ssl-error"   certificate errors the owner chose to tolerate
//   "health-ssl-transport-error" a handshake that failed
// Each record holds, as texts, "host", "proxy" (the type of the process's
// application proxy at that moment), "url" and "purpose" when not empty, and
// "error"; a certificate-error record also names the certificate's
// "subject" and "issuer" when the error carries a certificate. One record
// per certificate error.

#include <string>

#include <QList>
#include <QSslError>

class QUrl;

namespace common::metrics {
class IMetricsCollector;
}

class SslErrorMetrics {
public:
    // The collector must outlive this object.
    explicit SslErrorMetrics(common::metrics::IMetricsCollector& collector);

    void reportSslCertErrors(QUrl const& url, QList<QSslError> const& errors, std::string const& purpose) const;
    void reportIgnoredSslCertErrors(QUrl const& url, QList<QSslError> const& errors,
                                    std::string const& purpose) const;
    // Without a URL (the MQTT client knows its broker's host only).
    void reportSslCertErrors(std::string const& host, QList<QSslError> const& errors,
                             std::string const& purpose) const;

    void reportSslTransportError(QUrl const& url, std::string const& error, std::string const& purpose) const;
    void reportSslTransportError(std::string const& host, std::string const& error, std::string const& purpose) const;

private:
    void reportSslCertErrorMetrics(std::string const& tag, std::string const& host, std::string const& url,
                                   QList<QSslError> const& errors, std::string const& purpose) const;
    void reportSslTransportErrorMetrics(std::string const& host, std::string const& url, std::string const& error,
                                        std::string const& purpose) const;

    common::metrics::IMetricsCollector& collector_;
};
