/*
 * Converts the platform's TLS error codes to Qt's and back by their shared numeric values, and
 * splits a handshake's Qt errors into those a caller's code list tolerates and those it refuses.
 */
#include "ssl/ssl_error_qt.h"

namespace SslError {

QSslError::SslError toQSslError(ErrorCode code)
{
    if (code >= NoError && code <= CertificateBlacklisted)
        return static_cast<QSslError::SslError>(code);
    return QSslError::UnspecifiedError;
}

QList<QSslError::SslError> toleratedQSslErrors(std::vector<ErrorCode> const& codes)
{
    QList<QSslError::SslError> tolerated;
    for (ErrorCode const code : codes) {
        QSslError::SslError const error = toQSslError(code);
        // A code that becomes UnspecifiedError only because it has no Qt value of its own is
        // dropped, so listing such a code never tolerates the catch-all.
        if (error != QSslError::UnspecifiedError || code == UnspecifiedError)
            tolerated.append(error);
    }
    return tolerated;
}

std::vector<ErrorCode> toErrorCodeVector(QList<QSslError> const& errors)
{
    std::vector<ErrorCode> codes;
    codes.reserve(static_cast<std::size_t>(errors.size()));
    for (QSslError const& error : errors) {
        int const value = error.error();
        // The range here reaches OcspStatusUnknown, wider than toQSslError's, so those codes keep
        // their number; any other Qt value becomes UnspecifiedError.
        codes.push_back(value >= NoError && value <= OcspStatusUnknown ? static_cast<ErrorCode>(value)
                                                                        : UnspecifiedError);
    }
    return codes;
}

QList<QSslError> refusedErrors(QList<QSslError> const& errors, QList<QSslError::SslError> const& tolerated)
{
    QList<QSslError> refused;
    for (QSslError const& error : errors)
        if (!tolerated.contains(error.error()))
            refused.append(error);
    return refused;
}

} // namespace SslError
