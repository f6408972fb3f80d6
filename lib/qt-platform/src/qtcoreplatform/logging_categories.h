#pragma once
// The Qt logging categories of the network platform's objects. Each is made
// on first use with Qt's defaults (every message type on unless Qt's logging
// rules say otherwise); the platform's message handler writes their lines to
// the "QtPlatform" logger as "[ <category> ] <message>".

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(HttpQueryLog)    // "HttpQuery"
Q_DECLARE_LOGGING_CATEGORY(WebSocketLog)    // "WebSocket"
Q_DECLARE_LOGGING_CATEGORY(ProcessLog)      // "Process"
Q_DECLARE_LOGGING_CATEGORY(FileWatcherLog)  // "FileWatcher"
Q_DECLARE_LOGGING_CATEGORY(MqttClientLog)   // "MqttClient"
