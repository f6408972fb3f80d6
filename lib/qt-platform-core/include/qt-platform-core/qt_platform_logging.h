#pragma once
// Qt's own log output in the system's logger.
//
// Qt objects of the network platform log through Qt logging categories
// ("HttpQuery", "WebSocket", ...). The message handler installed here writes
// every Qt message, from any thread, to the component logger `logger` points
// at, as "[ <category> ] <message>" (Qt's unnamed category shows as
// "default"), at the level that matches Qt's: debug, info, warning, critical
// and fatal become debug, info, warning, error and fatal. While `logger` is
// null every Qt message is discarded.
//
// The network platform sets `logger` to its "QtPlatform" logger for its
// lifetime; a process without a platform (the logger process) installs the
// handler and sets a logger of its own.

#include <atomic>

namespace common {
class ILogger;
}

namespace QtPlatform {

// Read without synchronisation by the handler; changed only while no Qt
// thread of the process is running.
extern common::ILogger* logger;

// Set while a network platform exists; at most one exists per process.
extern std::atomic<bool> instantiated;

// Makes the handler above the process's Qt message handler.
void installMessageHandler();

} // namespace QtPlatform
