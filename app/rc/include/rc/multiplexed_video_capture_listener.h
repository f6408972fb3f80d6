#pragma once
// A capture source as the media library sees it: it is told which frame sink
// to feed, and feeds either the one sink all listeners share or its own.
//
// Every listener of the process shares `_sharedSink` and the mode switch
// `_useSharedSink` (set by the console's monitor selection): while it is set
// every listener feeds the shared sink, otherwise each feeds the sink it was
// given itself. A sink given to any listener becomes the shared one too.
//
// Frames are delivered through withEffectiveSink(). A sink change waits until
// no delivery is in progress before it stores the new sink, so once the
// library's sink-change call has returned, nothing uses the sink it withdrew.
// It never waits while a display stops its stream (onBeforeSinkChange), which
// may wait for the capture thread in turn.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "common/logging/ilogger.h"
#include "qvxmedialib/wendrix.h"

namespace rc {

class MultiplexedVideoCaptureListener : public qvxmedialib::IVideoCaptureListener {
public:
    MultiplexedVideoCaptureListener();
    ~MultiplexedVideoCaptureListener() override;

    // From the media library, on its calling thread.
    void OnVideoFrameSinkChange(qvxmedialib::IVideoFrameSink* sink) override;
    // Around the change; nothing here, displays start and stop their streams.
    virtual void onBeforeSinkChange(qvxmedialib::IVideoFrameSink* sink);
    virtual void onAfterSinkChange();

    // The sink this listener feeds now (may be null).
    qvxmedialib::IVideoFrameSink* effectiveSink() const;

    // Calls `use` with the effective sink (null when there is none); the sink
    // stays valid until `use` returns. From any thread.
    template <class Use>
    decltype(auto) withEffectiveSink(Use&& use) const
    {
        std::shared_lock delivering(deliveries());
        return use(effectiveSink());
    }

    // Calls `observer` after each sink change of any listener (all of them
    // may feed another sink from then on), on the thread that changed it,
    // until the returned registration goes.
    [[nodiscard]] static std::shared_ptr<void> observeSinkChanges(std::function<void()> observer);

    static std::atomic<bool> _useSharedSink;
    static std::atomic<qvxmedialib::IVideoFrameSink*> _sharedSink;

protected:
    common::FmtLogger logger_{"MultiplexedVideoCaptureListener"};

private:
    static std::shared_mutex& deliveries();

    std::atomic<qvxmedialib::IVideoFrameSink*> privateSink_{nullptr};
};

} // namespace rc
