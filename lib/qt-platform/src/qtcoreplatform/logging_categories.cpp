/*
 * Defines the categories declared in the header, each enabling debug messages and above by
 * default.
 */
#include "qtcoreplatform/logging_categories.h"

Q_LOGGING_CATEGORY(HttpQueryLog, "HttpQuery", QtDebugMsg)
Q_LOGGING_CATEGORY(WebSocketLog, "WebSocket", QtDebugMsg)
Q_LOGGING_CATEGORY(ProcessLog, "Process", QtDebugMsg)
Q_LOGGING_CATEGORY(FileWatcherLog, "FileWatcher", QtDebugMsg)
Q_LOGGING_CATEGORY(MqttClientLog, "MqttClient", QtDebugMsg)
