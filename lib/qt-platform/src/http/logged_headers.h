#pragma once
// Request headers as log lines show them: the value of a header that carries
// credentials (Authorization, Proxy-Authorization, Cookie) is "<hidden>".

#include <QByteArray>

class QNetworkRequest;

QByteArray loggedHeaderValue(QNetworkRequest const& request, QByteArray const& name);
