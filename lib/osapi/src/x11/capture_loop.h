#pragma once
// One capture thread: an X connection of its own, the streams it serves, and
// the loop that paces them by XDamage, the mouse pointer and each stream's
// minimum frame time (see osapi/display_stream.h for what a stream reports).
//
// The loop sleeps in poll() on the X connection and a wake-up descriptor
// while nothing is due; handlers run on the thread, one at a time, never
// under the loop's lock.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "osapi/displays.h"
#include "osapi/files.h"
#include "x11/connection.h"
#include "x11/frame_pacer.h"
#include "x11/screen_grabber.h"

namespace osapi::x11 {

class CaptureLoop {
public:
    enum class Report {
        Complete,
        Idle,
        Blank,
        Stopped,
    };
    using Handler = std::function<void(Report report, ScreenImage const* image)>;
    using StreamId = std::uint64_t;

    struct StreamSettings {
        DisplayBounds bounds;
        bool drawCursor = false;
        std::chrono::nanoseconds minimumFrameTime{0};
        bool reportIdle = false; // Idle for changes elsewhere on the screen
    };

    CaptureLoop(std::string const& threadName, std::optional<std::string> const& displayName);
    // Stops the thread; every stream must be removed first.
    ~CaptureLoop();
    CaptureLoop(CaptureLoop const&) = delete;
    CaptureLoop& operator=(CaptureLoop const&) = delete;

    bool canCapture() const { return grabber_ != nullptr; }

    // 0 when the loop cannot capture or the rectangle is empty.
    StreamId add(StreamSettings const& settings, Handler handler);
    // False for an unknown stream or a broken connection. `started`, when
    // given, runs on the loop's thread before the first report, as a handler does.
    bool start(StreamId id, std::function<void()> started = {});
    // The Stopped report follows on the loop's thread.
    void stop(StreamId id);
    // Once this returns the stream's handler is not running (unless this runs
    // inside it) and not called again.
    void remove(StreamId id);
    // Runs `job` on the loop's thread with its connection (null when there is none).
    void post(std::function<void(Connection* connection)> job);

private:
    struct Stream;
    using Clock = std::chrono::steady_clock;

    void run();
    void wake();
    bool onLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    void runJobs();
    void reportStartsAndStops();
    void followScreen(Clock::time_point now);
    void deliverDueFrames();
    int pollTimeout(Clock::time_point now);
    void enter(StreamId id, std::unique_lock<std::mutex>& lock);
    void leave(std::unique_lock<std::mutex>& lock);

    std::unique_ptr<Connection> connection_;
    std::unique_ptr<ScreenGrabber> grabber_;
    Descriptor wake_;

    mutable std::mutex mutex_;
    std::condition_variable handlerDone_;
    std::map<StreamId, std::unique_ptr<Stream>> streams_;
    std::vector<std::unique_ptr<Stream>> retired_; // removed, freed on the loop's thread
    std::vector<std::function<void(Connection*)>> jobs_;
    StreamId nextId_ = 1;
    StreamId busy_ = 0; // the stream whose handler runs
    bool quit_ = false;

    std::vector<DisplayBounds> damaged_; // the loop thread's, kept to avoid allocations
    std::thread thread_;
};

} // namespace osapi::x11
