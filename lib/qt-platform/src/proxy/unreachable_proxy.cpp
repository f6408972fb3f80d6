/*
 * Decides whether a socket error or a network reply error means the proxy itself could not be
 * reached, rather than the destination.
 */
#include "qtplatform/unreachable_proxy.h"

#include <QNetworkReply>
#include <QStringList>

namespace {

// The network library's texts (never translated in this program) of a
// tunnel's proxy that refused the connection, was not found or did not answer.
bool saysTheProxyWasNotReached(QString const& text)
{
    // The comparison is exact and case-sensitive against the whole error string, so any extra
    // wording, such as a host name, makes the match fail.
    static QStringList const texts{"Proxy connection refused",          "Connection to proxy refused",
                                   "Proxy host not found",              "Proxy server not found",
                                   "Proxy server connection timed out", "Connection to proxy timed out"};
    return texts.contains(text);
}

} // namespace

bool isUnreachableProxy(QAbstractSocket::SocketError error)
{
    return error == QAbstractSocket::ProxyConnectionRefusedError || error == QAbstractSocket::ProxyNotFoundError ||
           error == QAbstractSocket::ProxyConnectionTimeoutError;
}

bool isUnreachableProxy(QNetworkReply const& reply, bool throughProxy)
{
    switch (reply.error()) {
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    // Through a proxy, the host the library connected to is the proxy, so a refusal or an unknown
    // host counts as an unreachable proxy.
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
        return throughProxy;
    case QNetworkReply::UnknownNetworkError:
        // For example, a tunnel whose reply says exactly "Proxy host not found" counts; any other
        // unknown error does not.
        return throughProxy && saysTheProxyWasNotReached(reply.errorString());
    default:
        return false;
    }
}
