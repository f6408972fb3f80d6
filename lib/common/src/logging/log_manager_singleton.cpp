#include <atomic>
#include <mutex>

#include "common/logging/ilog_manager.h"

namespace common {
namespace {

// Answers until a role installs its manager. One immortal instance, so a
// reader that fetched it just before a hand-over can still use it.
class NullLogManager final : public ILogManager {
public:
    void setCustomJsonLogSinkHandler(CustomLogSinkHandler*) override {}
    void setCustomStandardLogSinkHandler(CustomLogSinkHandler*) override {}
    void setErrorHandlerForLocalSocketEngine(ILocalSocketMessageHandler*) override {}
    void setLevel(SinkType, LogLevel) override {}
    void setSessionId(std::string) override {}
    std::string getSessionId() const override { return {}; }
    std::string getApplicationName() const override { return {}; }
    std::string getGlobalLoggerName() const override { return "GlobalLogger"; }
};

NullLogManager& nullManager()
{
    static auto* manager = new NullLogManager;
    return *manager;
}

struct Singleton {
    std::mutex mutex; // serialises hand-overs
    std::unique_ptr<ILogManager> owned;
    std::atomic<ILogManager*> current{&nullManager()};
};

// Never destroyed: loggers may still log while static objects go away at exit.
Singleton& singleton()
{
    static auto* instance = new Singleton;
    return *instance;
}

} // namespace

ILogManager* ILogManager::getSingletonInstance()
{
    return singleton().current.load(std::memory_order_acquire);
}

void ILogManager::setSingletonInstance(std::unique_ptr<ILogManager> manager)
{
    auto& s = singleton();
    std::unique_ptr<ILogManager> previous;
    {
        std::lock_guard lock(s.mutex);
        previous = std::move(s.owned);
        s.owned = std::move(manager);
        s.current.store(s.owned ? s.owned.get() : &nullManager(), std::memory_order_release);
    }
    // The previous manager goes only after the new one is in place.
    previous.reset();
}

} // namespace common
