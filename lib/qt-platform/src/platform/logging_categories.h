#pragma once
// The Qt logging categories of the network platform's objects. Each is made
// on first use with Qt's defaults (every message type on unless Qt's logging
// rules say otherwise); the platform's message handler writes their lines to
// the "QtPlatform" logger as "[ <category> ] <message>".

#include <QLoggingCategory>

QLoggingCategory const& HttpQueryLog();    // "HttpQuery"
QLoggingCategory const& WebSocketLog();    // "WebSocket"
QLoggingCategory const& ProcessLog();      // "Process"
QLoggingCategory const& FileWatcherLog();  // "FileWatcher"
