#pragma once
// SslError::ErrorCode (qtplatform/ssl_error.h) to and from the Qt TLS layer.

#include <vector>

#include <QList>
#include <QSslError>

#include "qtplatform/ssl_error.h"

namespace SslError {

// The same value for codes 0 to 24; UnspecifiedError for any other code.
QSslError::SslError toQSslError(ErrorCode code);

// The Qt errors a caller's list of codes tolerates: each code converted as
// above, except that a code without a Qt value of its own (25 to 36, or
// anything unknown) tolerates nothing. UnspecifiedError stands for every
// verification failure the Qt TLS layer has no name for, so only a caller
// who lists UnspecifiedError itself tolerates those.
QList<QSslError::SslError> toleratedQSslErrors(std::vector<ErrorCode> const& codes);

// The errors of `errors` that `tolerated` does not name, in order: those that
// fail a handshake. HTTP queries and WebSockets decide alike.
QList<QSslError> refusedErrors(QList<QSslError> const& errors, QList<QSslError::SslError> const& tolerated);

// One code per error, in order: the Qt value when it lies in 0 to 36, else
// UnspecifiedError.
std::vector<ErrorCode> toErrorCodeVector(QList<QSslError> const& errors);

} // namespace SslError
