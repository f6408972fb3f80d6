#pragma once
// Qt's network-reply errors as IHttpQuery::Error.

#include <QNetworkReply>

#include "qtplatform/ihttp_query.h"

// UnknownNetworkError for every Qt value the table does not list.
IHttpQuery::Error toHttpQueryError(QNetworkReply::NetworkError error);
