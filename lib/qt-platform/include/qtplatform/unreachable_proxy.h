#pragma once
// Whether a failed connection or request never got past its proxy, so that
// the next proxy candidate (an auto-configuration script's "PROXY a; DIRECT")
// may be tried in its place.

#include <QAbstractSocket>

class QNetworkReply;

// The proxy of a socket could not be reached at all.
bool isUnreachableProxy(QAbstractSocket::SocketError error);
// The same for a failed request of the network access manager that went
// through a proxy (`throughProxy`; without one the server failed). A plain
// HTTP request reports a proxy that refuses it or cannot be found as if it
// were the server; an HTTPS request, whose tunnel the proxy was to open, as
// an unknown network error that only its text tells from others, such as a
// proxy's refusal of the credentials ("Proxy connection refused" against
// "Error communicating with HTTP proxy").
bool isUnreachableProxy(QNetworkReply const& reply, bool throughProxy);
