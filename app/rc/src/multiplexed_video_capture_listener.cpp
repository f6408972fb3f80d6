/*
 * Holds state shared by all listeners: a shared sink, a switch that chooses it over each object's
 * private sink, a shared_mutex that sink replacement locks exclusively, and a registry of
 * observers run after each change. OnVideoFrameSinkChange calls the before hook, swaps both sinks
 * under the exclusive lock, calls the after hook, and then runs every observer.
 */
#include "rc/multiplexed_video_capture_listener.h"

#include <map>

#include <fmt/format.h>

namespace rc {

std::atomic<bool> MultiplexedVideoCaptureListener::_useSharedSink{true};
std::atomic<qvxmedialib::IVideoFrameSink*> MultiplexedVideoCaptureListener::_sharedSink{nullptr};

namespace {

// next only grows, so each observer gets a fresh key and erasing one cannot remove another.
struct SinkObservers {
    std::mutex mutex;
    std::map<std::uint64_t, std::function<void()>> observers;
    std::uint64_t next = 0;
};

SinkObservers& sinkObservers()
{
    // A function-local static, built on first use.
    static SinkObservers observers;
    return observers;
}

} // namespace

MultiplexedVideoCaptureListener::MultiplexedVideoCaptureListener() = default;
MultiplexedVideoCaptureListener::~MultiplexedVideoCaptureListener() = default;

std::shared_mutex& MultiplexedVideoCaptureListener::deliveries()
{
    static std::shared_mutex mutex;
    return mutex;
}

qvxmedialib::IVideoFrameSink* MultiplexedVideoCaptureListener::effectiveSink() const
{
    return _useSharedSink.load() ? _sharedSink.load() : privateSink_.load();
}

void MultiplexedVideoCaptureListener::OnVideoFrameSinkChange(qvxmedialib::IVideoFrameSink* sink)
{
    logger_.debug("Changing shared sink from {} and private sink from {} to {} of object {} with {} state...",
                  fmt::ptr(_sharedSink.load()), fmt::ptr(privateSink_.load()), fmt::ptr(sink), fmt::ptr(this),
                  _useSharedSink.load() ? "SHARED" : "PRIVATE");
    onBeforeSinkChange(sink);
    {
        // Deliveries through the old sinks end before they are replaced.
        std::unique_lock changing(deliveries());
        _sharedSink.store(sink);
        // Shared and private sinks are set to the same sink, so effectiveSink's choice only
        // matters if one is changed elsewhere.
        privateSink_.store(sink);
    }
    onAfterSinkChange();
    auto& all = sinkObservers();
    std::lock_guard lock(all.mutex);
    // Observers run with the registry mutex held, so an observer must not call observeSinkChanges
    // or release a handle.
    for (auto const& [id, observer] : all.observers)
        observer();
}

std::shared_ptr<void> MultiplexedVideoCaptureListener::observeSinkChanges(std::function<void()> observer)
{
    auto& all = sinkObservers();
    std::lock_guard lock(all.mutex);
    auto const id = all.next++;
    all.observers.emplace(id, std::move(observer));
    // The handle holds no object; its deleter still runs when the last copy goes, removing this
    // observer from the registry.
    return std::shared_ptr<void>(nullptr, [id](void*) {
        auto& all = sinkObservers();
        std::lock_guard lock(all.mutex);
        all.observers.erase(id);
    });
}

void MultiplexedVideoCaptureListener::onBeforeSinkChange(qvxmedialib::IVideoFrameSink*) {}

void MultiplexedVideoCaptureListener::onAfterSinkChange() {}

} // namespace rc
