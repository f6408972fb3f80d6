#pragma once
// The process log manager.
//
// One manager per process owns the process logger and its sinks. Until a role
// installs its manager, a do-nothing manager answers (global logger name
// "GlobalLogger") and component loggers keep their lines in rings.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/logging/log_level.h"

class IQtSocketPlugin;

namespace common {

// The sinks a manager can hold, keyed by these values.
enum class SinkType : std::int32_t {
    File = 0,           // rotating log file
    LocalSocket = 1,    // JSON events to the logger process
    Stderr = 4,         // standard error
    CustomJson = 5,     // JSON events handed to a custom handler
    CustomStandard = 6, // handler target only; no factory makes it
};

// Receives the formatted lines of a custom sink (the logger process).
class CustomLogSinkHandler {
public:
    virtual ~CustomLogSinkHandler() = default;
    virtual void logSink(spdlog::level::level_enum level, std::string_view const& text) = 0;
    virtual void flush() {}
};

// Receives what the logger process sends back on the log socket.
class ILocalSocketMessageHandler {
public:
    virtual ~ILocalSocketMessageHandler() = default;
    virtual void onLocalSocketMessage(std::string const& text) = 0;
};

// The client end of the log socket.
class ILocalSocketMessageEngine {
public:
    virtual ~ILocalSocketMessageEngine() = default;
    virtual void writeDataToSocket(std::string const& text) = 0;
    virtual void setMessageHandler(ILocalSocketMessageHandler* handler) = 0;
    virtual void flush() = 0;

    // A LocalSocketMessageEngine on a local socket of the network platform,
    // connected to the log socket `name`. It comes with lib/log-transport
    // (log-transport/local_socket_message_engine.h), which a role links.
    static std::shared_ptr<ILocalSocketMessageEngine> create(IQtSocketPlugin const& plugin, std::string const& name);
};

class ILogManager {
public:
    virtual ~ILogManager() = default;

    virtual void setCustomJsonLogSinkHandler(CustomLogSinkHandler* handler) = 0;
    virtual void setCustomStandardLogSinkHandler(CustomLogSinkHandler* handler) = 0;
    virtual void setErrorHandlerForLocalSocketEngine(ILocalSocketMessageHandler* handler) = 0;
    virtual void setLevel(SinkType sink, LogLevel level) = 0;
    virtual void setSessionId(std::string sessionId) = 0;
    virtual std::string getSessionId() const = 0;
    virtual std::string getApplicationName() const = 0;
    // The name of the process logger in the logging library's registry.
    virtual std::string getGlobalLoggerName() const = 0;

    // The installed manager; never null.
    static ILogManager* getSingletonInstance();
    // Installs `manager` (null installs the do-nothing manager) and then
    // destroys the previous one. Roles call this once, on the main thread,
    // at the start of their main function.
    static void setSingletonInstance(std::unique_ptr<ILogManager> manager);
};

} // namespace common
