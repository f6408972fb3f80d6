/*
 * Defines each logging-category accessor with one macro. Each returns a function-local static
 * QLoggingCategory, so the category is built on its first call and the same object is returned on
 * every later call.
 */
#include "platform/logging_categories.h"

// QtDebugMsg is the lowest message type enabled, so debug and every level above it are on until
// Qt's logging rules turn them off.
#define HELMORA_LOGGING_CATEGORY(function, name)                                                                       \
    QLoggingCategory const& function()                                                                                 \
    {                                                                                                                  \
        static QLoggingCategory const category(name, QtDebugMsg);                                                     \
        return category;                                                                                               \
    }

HELMORA_LOGGING_CATEGORY(HttpQueryLog, "HttpQuery")
HELMORA_LOGGING_CATEGORY(WebSocketLog, "WebSocket")
HELMORA_LOGGING_CATEGORY(ProcessLog, "Process")
HELMORA_LOGGING_CATEGORY(FileWatcherLog, "FileWatcher")
