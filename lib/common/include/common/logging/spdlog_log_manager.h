#pragma once
// The process log manager over the spdlog library.
//
// A role makes its manager once, at the start of its main function, with the
// sink factories it needs, and installs it with
// ILogManager::setSingletonInstance(). Making the manager attaches its sinks
// to every component logger that already exists and writes out what those
// loggers kept before.
//
// The log file's line pattern is
//   "[%Y-%m-%d %H:%M:%S.%e] [%}] [%P] [%t] [%l] [%{] [%n] %*"
// where %} is the effective user id, %{ the role's logger name and %* the
// message (a metric record shows in its readable form).

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/application/application_type.h"
#include "common/logging/ilog_manager.h"

namespace common {

class SpdlogLogManager;

class ISpdlogSinkFactory {
public:
    virtual ~ISpdlogSinkFactory() = default;
    // May throw a standard exception when the sink cannot be made.
    virtual std::shared_ptr<spdlog::sinks::sink> create(SpdlogLogManager const& manager) const = 0;
    virtual SinkType getSinkType() const = 0;
};

template <SinkType Type>
class SpdlogSinkFactory final : public ISpdlogSinkFactory {
public:
    std::shared_ptr<spdlog::sinks::sink> create(SpdlogLogManager const& manager) const override;
    SinkType getSinkType() const override { return Type; }
};

// The rotating log file: 10485760 bytes per file, 10 rotated files kept.
template <>
class SpdlogSinkFactory<SinkType::File> final : public ISpdlogSinkFactory {
public:
    explicit SpdlogSinkFactory(std::filesystem::path path) : path_(std::move(path)) {}
    std::shared_ptr<spdlog::sinks::sink> create(SpdlogLogManager const& manager) const override;
    SinkType getSinkType() const override { return SinkType::File; }

private:
    std::filesystem::path path_;
};

// JSON events to the logger process, level debug.
template <>
std::shared_ptr<spdlog::sinks::sink> SpdlogSinkFactory<SinkType::LocalSocket>::create(SpdlogLogManager const&) const;
// Standard error in the library's default layout, level trace.
template <>
std::shared_ptr<spdlog::sinks::sink> SpdlogSinkFactory<SinkType::Stderr>::create(SpdlogLogManager const&) const;
// JSON events handed to a custom handler, level debug.
template <>
std::shared_ptr<spdlog::sinks::sink> SpdlogSinkFactory<SinkType::CustomJson>::create(SpdlogLogManager const&) const;

using SinkFactories = std::vector<std::unique_ptr<ISpdlogSinkFactory>>;

class SpdlogLogManager final : public ILogManager {
public:
    // `name` becomes the process logger's name ("GlobalLogger" when empty).
    static std::unique_ptr<SpdlogLogManager> create(std::string const& name, std::string const& applicationName,
                                                    ApplicationType type, SinkFactories const& factories);
    ~SpdlogLogManager() override;

    void setCustomJsonLogSinkHandler(CustomLogSinkHandler* handler) override;
    void setCustomStandardLogSinkHandler(CustomLogSinkHandler* handler) override;
    void setErrorHandlerForLocalSocketEngine(ILocalSocketMessageHandler* handler) override;
    void setLevel(SinkType sink, LogLevel level) override;
    void setSessionId(std::string sessionId) override;
    std::string getSessionId() const override;
    std::string getApplicationName() const override;
    std::string getGlobalLoggerName() const override;

    // Connects the LocalSocket sink to the log socket's client end; lines kept
    // until now are sent first. Only the first engine is kept. A service role
    // names the socket and makes the engine with
    // createLocalSocketMessageEngine (service-runtime/logging/log_socket_name.h).
    void attachLocalSocketEngine(std::shared_ptr<ILocalSocketMessageEngine> engine);
    bool hasLocalSocketEngine() const { return localSocketEngine_ != nullptr; }

    // The operating-system id of the thread that made the manager.
    std::size_t creatorThread() const { return creatorThread_; }
    ApplicationType applicationType() const { return applicationType_; }
    std::shared_ptr<spdlog::sinks::sink> sink(SinkType type) const;

private:
    SpdlogLogManager(std::string const& name, std::string const& applicationName, ApplicationType type);
    void createInternal(std::span<ISpdlogSinkFactory const* const> factories);

    std::size_t creatorThread_;
    ApplicationType applicationType_;
    std::string applicationName_;
    std::string globalLoggerName_;
    std::string sessionId_;
    mutable std::mutex sessionMutex_;
    std::map<SinkType, std::shared_ptr<spdlog::sinks::sink>> sinks_;
    std::shared_ptr<ILocalSocketMessageEngine> localSocketEngine_;
};

// LocalSocket, then File with `path`.
SinkFactories defaultSpdlogSinkFactories(std::filesystem::path const& path);

} // namespace common
