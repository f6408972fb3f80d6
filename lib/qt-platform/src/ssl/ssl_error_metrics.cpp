/*
 * Turns SSL failures into metrics records for a collector. Certificate errors give one record per
 * error, under either the error tag or the ignored-error tag; a transport error gives a single
 * record. Every record carries the host and the current application proxy type, plus the URL and
 * the purpose when they are not empty. The URL overloads take the host from the URL, and the host
 * overloads leave the URL out.
 */
#include "ssl/ssl_error_metrics.h"

#include <QNetworkProxy>
#include <QSslCertificate>
#include <QUrl>

#include "common/metrics/metrics_collector.h"
#include "common/metrics/tags.h"
#include "qtplatform/proxy_authenticator.h"

namespace {

std::string hostOf(QUrl const& url)
{
    // Only the host part in decoded form, without port or path.
    return url.host(QUrl::FullyDecoded).toStdString();
}

common::metrics::Record commonValues(std::string const& tag, std::string const& host, std::string const& url,
                                     std::string const& purpose)
{
    common::metrics::Record record(tag);
    record.add("host", host);
    // Reads the process-wide application proxy at reporting time, not necessarily the proxy a
    // given connection used.
    record.add("proxy", ProxyAuthenticator::proxyTypeToString(QNetworkProxy::applicationProxy().type()));
    // Empty strings are left out rather than recorded as empty fields; the host-only overloads
    // pass an empty URL here.
    if (!url.empty())
        record.add("url", url);
    if (!purpose.empty())
        record.add("purpose", purpose);
    return record;
}

} // namespace

SslErrorMetrics::SslErrorMetrics(common::metrics::IMetricsCollector& collector) : collector_(collector) {}

void SslErrorMetrics::reportSslCertErrors(QUrl const& url, QList<QSslError> const& errors,
                                          std::string const& purpose) const
{
    reportSslCertErrorMetrics(common::metrics::Tag::Health::SslError, hostOf(url), url.toString().toStdString(),
                              errors, purpose);
}

void SslErrorMetrics::reportIgnoredSslCertErrors(QUrl const& url, QList<QSslError> const& errors,
                                                 std::string const& purpose) const
{
    reportSslCertErrorMetrics(common::metrics::Tag::Health::IgnoredSslError, hostOf(url),
                              url.toString().toStdString(), errors, purpose);
}

void SslErrorMetrics::reportSslCertErrors(std::string const& host, QList<QSslError> const& errors,
                                          std::string const& purpose) const
{
    // With no URL given, the record has a host field but no url field.
    reportSslCertErrorMetrics(common::metrics::Tag::Health::SslError, host, {}, errors, purpose);
}

void SslErrorMetrics::reportSslTransportError(QUrl const& url, std::string const& error,
                                              std::string const& purpose) const
{
    reportSslTransportErrorMetrics(hostOf(url), url.toString().toStdString(), error, purpose);
}

void SslErrorMetrics::reportSslTransportError(std::string const& host, std::string const& error,
                                              std::string const& purpose) const
{
    reportSslTransportErrorMetrics(host, {}, error, purpose);
}

void SslErrorMetrics::reportSslCertErrorMetrics(std::string const& tag, std::string const& host,
                                                std::string const& url, QList<QSslError> const& errors,
                                                std::string const& purpose) const
{
    // No errors means no records at all, not even the shared fields.
    if (errors.isEmpty())
        return;
    auto const base = commonValues(tag, host, url, purpose);
    for (QSslError const& error : errors) {
        // Each error gets its own copy of the shared fields. For example, two errors give two
        // records that differ only in error, subject and issuer.
        auto record = base;
        record.add("error", error.errorString().toStdString());
        QSslCertificate const certificate = error.certificate();
        // An error with a null certificate simply omits subject and issuer.
        if (!certificate.isNull()) {
            record.add("subject", certificate.subjectDisplayName().toStdString());
            record.add("issuer", certificate.issuerDisplayName().toStdString());
        }
        collector_.addRecord(std::move(record));
    }
}

void SslErrorMetrics::reportSslTransportErrorMetrics(std::string const& host, std::string const& url,
                                                     std::string const& error, std::string const& purpose) const
{
    // A transport error has no certificate, so only its text is added to the shared fields.
    auto record = commonValues(common::metrics::Tag::Health::SslTransportError, host, url, purpose);
    record.add("error", error);
    collector_.addRecord(std::move(record));
}
