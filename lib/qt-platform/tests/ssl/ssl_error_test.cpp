// TLS error codes, their conversions, the metric records and the names of
// the query errors.

#include <gtest/gtest.h>

#include <QNetworkProxy>
#include <QSslCertificate>
#include <QUrl>

#include "common/metrics/metrics_collector.h"
#include "common/metrics/tags.h"
#include "http/http_query_error.h"
#include "qtplatform/ihttp_query.h"
#include "qtplatform/proxy_authenticator.h"
#include "shared_pki.h"
#include "ssl/ssl_error_metrics.h"
#include "ssl/ssl_error_qt.h"

namespace {

// Keeps normal and error records in one list in arrival order, so tests read them by index; flush
// does nothing.
class RecordingCollector final : public common::metrics::IMetricsCollector {
public:
    void addRecord(common::metrics::Record&& record) override { records.push_back(std::move(record)); }
    void addErrorRecord(common::metrics::Record&& record) override { records.push_back(std::move(record)); }
    void flush() override {}

    std::vector<common::metrics::Record> records;
};

// A missing key reads as '<absent>'. A value that is not a string makes std::get throw, which
// fails the test.
std::string text(common::metrics::Record const& record, std::string const& key)
{
    auto const found = record.values.find(key);
    return found == record.values.end() ? "<absent>" : std::get<std::string>(found->second);
}

// Returns the shared test PKI's server certificate, or a null certificate if its PEM holds none.
QSslCertificate testCertificate()
{
    auto const certificates = QSslCertificate::fromData(QByteArray::fromStdString(sharedPki()->server.certificatePem));
    return certificates.isEmpty() ? QSslCertificate() : certificates.front();
}

} // namespace

// Codes 0 through 24 keep their number as Qt errors; any other value, negatives included, becomes
// UnspecifiedError.
TEST(SslError, CodesTurnIntoQtErrorsUpToTheBlacklistOnly)
{
    for (int code = 0; code <= 24; ++code)
        EXPECT_EQ(SslError::toQSslError(static_cast<SslError::ErrorCode>(code)), code);
    for (int code : {25, 30, 36, -1, 99})
        EXPECT_EQ(SslError::toQSslError(static_cast<SslError::ErrorCode>(code)), QSslError::UnspecifiedError) << code;
}

// The kept Qt errors follow the order of the list, and codes without a Qt value are dropped rather
// than mapped.
TEST(SslError, ACodeWithoutAQtValueToleratesNothing)
{
    // A listed OCSP code must not let through the failures the Qt TLS layer
    // reports as UnspecifiedError (a broken name constraint, say).
    EXPECT_EQ(SslError::toleratedQSslErrors({SslError::HostNameMismatch, SslError::OcspTryLater,
                                             static_cast<SslError::ErrorCode>(99), SslError::CertificateBlacklisted}),
              (QList<QSslError::SslError>{QSslError::HostNameMismatch, QSslError::CertificateBlacklisted}));
    // UnspecifiedError is tolerated only when listed itself, and an empty list tolerates nothing.
    EXPECT_EQ(SslError::toleratedQSslErrors({SslError::UnspecifiedError}),
              QList<QSslError::SslError>{QSslError::UnspecifiedError});
    EXPECT_TRUE(SslError::toleratedQSslErrors({}).isEmpty());
}

TEST(SslError, QtErrorsTurnIntoCodesInOrder)
{
    // Going the other way, each Qt error gives one code in input order. OcspTryLater keeps its own
    // code, and an unknown value (37) becomes UnspecifiedError.
    QList<QSslError> const errors{QSslError(QSslError::HostNameMismatch), QSslError(QSslError::OcspTryLater),
                                  QSslError(static_cast<QSslError::SslError>(37)),
                                  QSslError(QSslError::UnspecifiedError)};
    EXPECT_EQ(SslError::toErrorCodeVector(errors),
              (std::vector<SslError::ErrorCode>{SslError::HostNameMismatch, SslError::OcspTryLater,
                                                SslError::UnspecifiedError, SslError::UnspecifiedError}));
}

// Each of the three errors gives its own IgnoredSslError record carrying the host, the application
// proxy's type name, the purpose and the url.
TEST(SslErrorMetrics, OneRecordPerCertificateErrorWithTheCertificateNamedWhenThereIsOne)
{
    ASSERT_NE(sharedPki(), nullptr);
    RecordingCollector collector;
    SslErrorMetrics const metrics(collector);
    QList<QSslError> const errors{QSslError(QSslError::HostNameMismatch, testCertificate()),
                                  QSslError(QSslError::NoPeerCertificate),
                                  QSslError(QSslError::CertificateExpired, testCertificate())};
    // The URL carries user info and a port, yet the records' host is just the address.
    metrics.reportIgnoredSslCertErrors(QUrl("https://user:pw@127.0.0.1:8443/a"), errors, "Test");

    ASSERT_EQ(collector.records.size(), 3u);
    auto const proxy = ProxyAuthenticator::proxyTypeToString(QNetworkProxy::applicationProxy().type());
    for (auto const& record : collector.records) {
        EXPECT_EQ(record.tag, common::metrics::Tag::Health::IgnoredSslError);
        EXPECT_EQ(text(record, "host"), "127.0.0.1");
        EXPECT_EQ(text(record, "proxy"), proxy);
        EXPECT_EQ(text(record, "purpose"), "Test");
        EXPECT_NE(text(record, "url"), "<absent>");
        EXPECT_NE(text(record, "error"), "<absent>");
    }
    // Subject and issuer are filled only from an error that carries a certificate, so the
    // NoPeerCertificate record has neither. The error field is Qt's own text for the error.
    EXPECT_EQ(text(collector.records[0], "subject"), "localhost");
    EXPECT_EQ(text(collector.records[0], "issuer"), testCertificate().issuerDisplayName().toStdString());
    EXPECT_EQ(text(collector.records[1], "subject"), "<absent>");
    EXPECT_EQ(text(collector.records[1], "issuer"), "<absent>");
    EXPECT_EQ(text(collector.records[2], "error"), QSslError(QSslError::CertificateExpired).errorString().toStdString());
}

// Calls by host name give records without a url, an empty purpose is left out rather than stored
// empty, and an empty error list adds nothing, so four calls make three records.
TEST(SslErrorMetrics, RecordsByHostCarryNoUrlAndAnEmptyPurposeIsLeftOut)
{
    RecordingCollector collector;
    SslErrorMetrics const metrics(collector);
    metrics.reportSslCertErrors("broker.example", {QSslError(QSslError::SelfSignedCertificate)}, "");
    metrics.reportSslTransportError("broker.example", "handshake failed", "");
    metrics.reportSslTransportError(QUrl("wss://socket.example/ws"), "closed", "Normal");
    metrics.reportSslCertErrors(QUrl("https://x.example"), {}, "Normal"); // nothing to report

    ASSERT_EQ(collector.records.size(), 3u);
    // Certificate errors that were not ignored get the SslError tag, and transport failures get
    // SslTransportError.
    EXPECT_EQ(collector.records[0].tag, common::metrics::Tag::Health::SslError);
    EXPECT_EQ(collector.records[1].tag, common::metrics::Tag::Health::SslTransportError);
    for (int i : {0, 1}) {
        EXPECT_EQ(text(collector.records[i], "host"), "broker.example");
        EXPECT_EQ(text(collector.records[i], "url"), "<absent>");
        EXPECT_EQ(text(collector.records[i], "purpose"), "<absent>");
    }
    EXPECT_EQ(text(collector.records[1], "error"), "handshake failed");
    // Given a URL, the host is taken from it and the whole URL is kept.
    EXPECT_EQ(text(collector.records[2], "host"), "socket.example");
    EXPECT_EQ(text(collector.records[2], "url"), "wss://socket.example/ws");
    EXPECT_EQ(text(collector.records[2], "purpose"), "Normal");
}

// Values 35 and -1 fall outside the table and are named UnknownError.
TEST(HttpQueryError, NamesFollowTheTable)
{
    struct Case {
        int value;
        char const* name;
    };
    for (auto [value, name] : {Case{0, "NoError"}, Case{1, "HostNotAllowedError"}, Case{2, "ConnectionRefusedError"},
                               Case{13, "UnknownNetworkError"}, Case{20, "ContentAccessDenied"},
                               Case{22, "ContentNotFoundError"}, Case{30, "ProtocolFailure"},
                               Case{34, "UnknownServerError"}, Case{35, "UnknownError"}, Case{-1, "UnknownError"}})
        EXPECT_EQ(toString(static_cast<IHttpQuery::Error>(value)), name) << value;
}

// Qt errors with no entry, such as 12 and 500 here, map to UnknownNetworkError.
TEST(HttpQueryError, QtReplyErrorsMapOntoTheTable)
{
    using Q = QNetworkReply;
    struct Case {
        Q::NetworkError qt;
        IHttpQuery::Error ours;
    };
    for (auto [qt, ours] : {Case{Q::NoError, IHttpQuery::NoError},
                            Case{Q::ConnectionRefusedError, IHttpQuery::ConnectionRefusedError},
                            Case{Q::InsecureRedirectError, IHttpQuery::InsecureRedirectError},
                            Case{Q::UnknownNetworkError, IHttpQuery::UnknownNetworkError},
                            Case{Q::ProxyConnectionRefusedError, IHttpQuery::ProxyConnectionRefusedError},
                            Case{Q::UnknownProxyError, IHttpQuery::UnknownProxyError},
                            Case{Q::ContentAccessDenied, IHttpQuery::ContentAccessDenied},
                            Case{Q::UnknownContentError, IHttpQuery::UnknownContentError},
                            Case{Q::ProtocolUnknownError, IHttpQuery::ProtocolUnknownError},
                            Case{Q::ProtocolFailure, IHttpQuery::ProtocolFailure},
                            Case{Q::InternalServerError, IHttpQuery::InternalServerError},
                            Case{Q::UnknownServerError, IHttpQuery::UnknownServerError},
                            Case{static_cast<Q::NetworkError>(12), IHttpQuery::UnknownNetworkError},
                            Case{static_cast<Q::NetworkError>(500), IHttpQuery::UnknownNetworkError}})
        EXPECT_EQ(toHttpQueryError(qt), ours) << qt;
}
