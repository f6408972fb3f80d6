#pragma once
// SslError::ErrorCode (qtplatform/ssl_error.h) to and from the Qt TLS layer.

#include <vector>

#include <QList>
#include <QSslError>

#include "qtplatform/ssl_error.h"

namespace SslError {

// The same value for codes 0 to 24; UnspecifiedError for any other code.
QSslError::SslError toQSslError(ErrorCode code);

// One code per error, in order: the Qt value when it lies in 0 to 36, else
// UnspecifiedError.
std::vector<ErrorCode> toErrorCodeVector(QList<QSslError> const& errors);

} // namespace SslError
