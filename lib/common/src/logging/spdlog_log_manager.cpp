/*
 * Sets up process-wide logging on the spdlog registry. create() asks each sink factory for a sink,
 * keeps one sink per type, builds a process logger under the global name that writes to all of
 * them, and appends the same sinks to every logger already registered. Each of those loggers that
 * kept early lines in a backtrace ring then writes them out. Later calls find a sink by type to
 * change its level or hand it a handler or a local socket engine. The session id is the only field
 * guarded by a mutex, and the destructor drops the process logger from the registry.
 */
#include "common/logging/spdlog_log_manager.h"

#include <spdlog/details/os.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "common/logging/ilogger.h"
#include "common/logging/log_sinks.h"
#include "log_formatters.h"
#include "spdlog_logger.h"

namespace common {
namespace {

// 10485760 is 10 × 1024 × 1024; it is passed with the rotation count to each rotating file sink.
constexpr std::size_t kLogFileMaxSize = 10485760;
constexpr std::size_t kLogFileRotations = 10;

// The registry's loggers, taken out so that nothing runs under its lock:
// writing a line may create a component logger, which needs that lock.
std::vector<std::shared_ptr<spdlog::logger>> registeredLoggers()
{
    std::vector<std::shared_ptr<spdlog::logger>> loggers;
    // The lambda only collects. Holding a shared_ptr keeps each logger alive even if it is dropped
    // from the registry before the caller is done with it.
    spdlog::apply_all([&](std::shared_ptr<spdlog::logger> logger) {
        // The library's own default logger (empty name) is not ours.
        if (!logger->name().empty())
            loggers.push_back(std::move(logger));
    });
    return loggers;
}

} // namespace

// The formatter carries the manager's global logger name. Only info and above pass, so debug and
// trace lines never reach the file even though the process logger lets trace through.
std::shared_ptr<spdlog::sinks::sink> SpdlogSinkFactory<SinkType::File>::create(SpdlogLogManager const& manager) const
{
    auto sink = std::make_shared<RotatingFileSink>(path_, kLogFileMaxSize, kLogFileRotations);
    sink->set_formatter(makeFileFormatter(manager.getGlobalLoggerName()));
    sink->set_level(spdlog::level::info);
    return sink;
}

template <>
std::shared_ptr<spdlog::sinks::sink> SpdlogSinkFactory<SinkType::LocalSocket>::create(SpdlogLogManager const&) const
{
    // No engine is set here; attachLocalSocketEngine later finds this sink by type and hands it
    // the engine.
    auto sink = std::make_shared<LocalSocketLogSink>();
    sink->set_formatter(makeJsonEventFormatter());
    sink->set_level(spdlog::level::debug);
    return sink;
}

template <>
std::shared_ptr<spdlog::sinks::sink> SpdlogSinkFactory<SinkType::Stderr>::create(SpdlogLogManager const&) const
{
    // No formatter is set, so lines use the library's default pattern; trace lets every level
    // through.
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    sink->set_level(spdlog::level::trace);
    return sink;
}

template <>
std::shared_ptr<spdlog::sinks::sink> SpdlogSinkFactory<SinkType::CustomJson>::create(SpdlogLogManager const&) const
{
    // Its handler comes later from setCustomJsonLogSinkHandler, which finds this sink by type.
    auto sink = std::make_shared<CustomLogSink>();
    sink->set_formatter(makeJsonEventFormatter());
    sink->set_level(spdlog::level::debug);
    return sink;
}

// An empty name falls back to GlobalLogger, so the registry name is never empty.
SpdlogLogManager::SpdlogLogManager(std::string const& name, std::string const& applicationName, ApplicationType type)
    : creatorThread_(spdlog::details::os::thread_id()),
      applicationType_(type),
      applicationName_(applicationName),
      globalLoggerName_(name.empty() ? std::string("GlobalLogger") : name)
{
}

std::unique_ptr<SpdlogLogManager> SpdlogLogManager::create(std::string const& name, std::string const& applicationName,
                                                           ApplicationType type, SinkFactories const& factories)
{
    std::unique_ptr<SpdlogLogManager> manager(new SpdlogLogManager(name, applicationName, type));
    // The factories stay owned by the caller and are only borrowed for createInternal; the sinks
    // they return are kept by the manager.
    std::vector<ISpdlogSinkFactory const*> borrowed;
    borrowed.reserve(factories.size());
    for (auto const& factory : factories)
        borrowed.push_back(factory.get());
    manager->createInternal(borrowed);
    return manager;
}

// The order of steps matters: sinks first, then the process logger that holds them, then the flush
// policy, then the report, and last the dump of kept lines, so those lines meet sinks that already
// flush each write. A factory that throws is reported and skipped; one that returns null is
// skipped silently. If two factories share a type, the logger writes to both sinks but sink()
// returns only the later one. Example: a working socket factory and a throwing file factory give
// "Could not create sink (type N): …" followed by "Add 1 sinks to logger."
void SpdlogLogManager::createInternal(std::span<ISpdlogSinkFactory const* const> factories)
{
    std::string report;
    std::vector<spdlog::sink_ptr> newSinks;
    for (auto const* factory : factories) {
        try {
            if (auto sink = factory->create(*this)) {
                newSinks.push_back(sink);
                sinks_[factory->getSinkType()] = std::move(sink);
            }
        } catch (std::exception const& e) {
            report += "Could not create sink (type " + std::to_string(static_cast<int>(factory->getSinkType()))
                      + "): " + e.what() + "\n";
        }
    }
    report += "Add " + std::to_string(newSinks.size()) + " sinks to logger.";

    // This is skipped when a logger of this name is already registered, by an earlier manager or
    // by another thread; in that case the new sinks are added nowhere.
    if (!spdlog::get(globalLoggerName_)) {
        auto process = std::make_shared<spdlog::logger>(globalLoggerName_, newSinks.begin(), newSinks.end());
        process->set_level(spdlog::level::trace);
        // This runs before the process logger is registered, so that logger is not in this list
        // and does not get the sinks twice. Raising each logger to trace lets placeholders set to
        // off start writing, and leaves the filtering to each sink's level.
        for (auto const& logger : registeredLoggers()) {
            auto& sinks = logger->sinks();
            sinks.insert(sinks.end(), newSinks.begin(), newSinks.end());
            logger->set_level(spdlog::level::trace);
        }
        try {
            spdlog::register_logger(process);
        } catch (spdlog::spdlog_ex const&) {
            // Registered meanwhile by another thread: keep that one.
        }
    }

    spdlog::flush_every(std::chrono::seconds(0));
    // Sets the flush level of every registered logger and of those registered later, so each line
    // is flushed as soon as it is written.
    spdlog::flush_on(spdlog::level::trace);

    // Looked up again because the registered logger may be one that another thread put there.
    if (auto process = spdlog::get(globalLoggerName_))
        process->info(spdlog::string_view_t(report));

    // Write out what each logger kept before the sinks existed; from now on
    // they log straight to the sinks. The ring is written from a copy: the
    // library keeps a ring locked while it writes it out, and writing a line
    // may log (a JSON parse error) through a clone of that very logger.
    for (auto const& logger : registeredLoggers()) {
        if (logger->should_backtrace()) {
            // The clone shares the original's sinks, so the kept lines land where the original now
            // writes. The clone is never registered and goes away after the loop.
            auto kept = logger->clone(logger->name());
            logger->disable_backtrace();
            kept->dump_backtrace();
        }
    }
}

SpdlogLogManager::~SpdlogLogManager()
{
    // Only the registry's reference goes; component loggers hold their own pointers to their
    // clones and keep writing through them.
    spdlog::drop(globalLoggerName_);
}

std::shared_ptr<spdlog::sinks::sink> SpdlogLogManager::sink(SinkType type) const
{
    auto it = sinks_.find(type);
    return it == sinks_.end() ? nullptr : it->second;
}

void SpdlogLogManager::setCustomJsonLogSinkHandler(CustomLogSinkHandler* handler)
{
    // Does nothing when there is no such sink or it is not a CustomLogSink;
    // setCustomStandardLogSinkHandler behaves the same for its type.
    if (auto custom = std::dynamic_pointer_cast<CustomLogSink>(sink(SinkType::CustomJson)))
        custom->setHandler(handler);
}

void SpdlogLogManager::setCustomStandardLogSinkHandler(CustomLogSinkHandler* handler)
{
    if (auto custom = std::dynamic_pointer_cast<CustomLogSink>(sink(SinkType::CustomStandard)))
        custom->setHandler(handler);
}

void SpdlogLogManager::setErrorHandlerForLocalSocketEngine(ILocalSocketMessageHandler* handler)
{
    // Until attachLocalSocketEngine has stored an engine this does nothing, and the handler is not
    // kept for later.
    if (localSocketEngine_)
        localSocketEngine_->setMessageHandler(handler);
}

void SpdlogLogManager::attachLocalSocketEngine(std::shared_ptr<ILocalSocketMessageEngine> engine)
{
    // The first non-null engine wins; later calls and null engines are ignored.
    if (localSocketEngine_ || !engine)
        return;
    localSocketEngine_ = std::move(engine);
    if (auto socketSink = std::dynamic_pointer_cast<LocalSocketLogSink>(sink(SinkType::LocalSocket)))
        socketSink->setLocalSocketEngine(localSocketEngine_);
}

void SpdlogLogManager::setLevel(SinkType type, LogLevel level)
{
    // Changes only that sink's filter; the loggers' own levels stay as they are.
    if (auto s = sink(type))
        s->set_level(logLevelToSpdlogLevel(level));
}

void SpdlogLogManager::setSessionId(std::string sessionId)
{
    // Other threads may read the id through getSessionId, which copies it under the same lock.
    std::lock_guard lock(sessionMutex_);
    sessionId_ = std::move(sessionId);
}

std::string SpdlogLogManager::getSessionId() const
{
    std::lock_guard lock(sessionMutex_);
    return sessionId_;
}

std::string SpdlogLogManager::getApplicationName() const
{
    return applicationName_;
}

std::string SpdlogLogManager::getGlobalLoggerName() const
{
    return globalLoggerName_;
}

SinkFactories defaultSpdlogSinkFactories(std::filesystem::path const& path)
{
    // Socket sink first, then file: this sets the order of the logger's sinks and of the report.
    // No stderr or custom sink is made here.
    SinkFactories factories;
    factories.push_back(std::make_unique<SpdlogSinkFactory<SinkType::LocalSocket>>());
    factories.push_back(std::make_unique<SpdlogSinkFactory<SinkType::File>>(path));
    return factories;
}

} // namespace common
