/*
 * Returns a request header's value for logging; Authorization, Proxy-Authorization and Cookie,
 * matched case-insensitively, come back as "<hidden>".
 */
#include "http/logged_headers.h"

#include <QNetworkRequest>

namespace {

bool isCredentialHeader(QByteArray const& name)
{
    for (char const* secret : {"Authorization", "Proxy-Authorization", "Cookie"})
        if (name.compare(secret, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

QByteArray loggedHeaderValue(QNetworkRequest const& request, QByteArray const& name)
{
    return isCredentialHeader(name) ? QByteArray("<hidden>") : request.rawHeader(name);
}
