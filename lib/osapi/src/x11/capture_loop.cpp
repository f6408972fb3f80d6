/*
 * Runs one capture thread that owns an X connection and a screen grabber, serving streams that
 * other threads add, start, stop and remove. Those calls change state under mutex_ and then write
 * to an eventfd to wake the thread. Each pass of run() executes posted jobs, frees retired
 * streams, delivers start and stop reports, turns damage and pointer moves into per-stream flags,
 * and hands due frames to handlers. Handlers run with the lock released while busy_ names their
 * stream, and remove() waits on busy_, so a stream is not freed while its handler runs.
 */
#include "x11/capture_loop.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace osapi::x11 {

namespace {

// Rectangles are half-open and compared in 64 bits so that x + width cannot overflow. Rectangles
// that only share an edge do not intersect.
bool intersects(DisplayBounds const& a, DisplayBounds const& b)
{
    return std::int64_t{a.x} < std::int64_t{b.x} + b.width && std::int64_t{b.x} < std::int64_t{a.x} + a.width
           && std::int64_t{a.y} < std::int64_t{b.y} + b.height && std::int64_t{b.y} < std::int64_t{a.y} + a.height;
}

// The right and bottom edges are exclusive: a pointer at bounds.x + width is outside.
bool contains(DisplayBounds const& bounds, ScreenGrabber::Pointer const& pointer)
{
    return pointer.x >= bounds.x && std::int64_t{pointer.x} < std::int64_t{bounds.x} + bounds.width
           && pointer.y >= bounds.y && std::int64_t{pointer.y} < std::int64_t{bounds.y} + bounds.height;
}

// How often the pointer is looked at for a stream that draws it: XFixes tells
// of a new picture, but not of a move.
std::chrono::nanoseconds pointerInterval(std::chrono::nanoseconds minimumFrameTime)
{
    // The interval is the longer of 16 ms and the minimum frame time: a 33 ms minimum gives 33 ms,
    // and a zero minimum gives 16 ms.
    return std::max<std::chrono::nanoseconds>(minimumFrameTime, std::chrono::milliseconds(16));
}

} // namespace

struct CaptureLoop::Stream {
    StreamSettings settings;
    Handler handler;
    bool running = false;
    bool stopRequested = false;
    // changed marks damage or a pointer move inside the bounds since the last frame.
    // changedElsewhere marks damage outside them, which matters only to reportIdle streams.
    bool changed = false;
    bool changedElsewhere = false;
    std::function<void()> started; // to tell once the loop has seen the start
    FramePacer pacer;
    // This is when the pointer is next read for a drawCursor stream, and pollTimeout wakes the
    // loop for it.
    Clock::time_point nextPointerCheck{};
    std::optional<ScreenGrabber::Pointer> pointer; // where it was at the last look
    std::unique_ptr<ShmImage> image;               // the loop thread's
};

CaptureLoop::CaptureLoop(std::string const& threadName, std::optional<std::string> const& displayName)
    : connection_(Connection::open(displayName))
    , grabber_(connection_ ? ScreenGrabber::create(*connection_) : nullptr)
    , wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // The name is cut to 15 characters because Linux thread names hold 16 bytes including the
    // terminator.
    thread_ = std::thread([this, name = threadName.substr(0, 15)] {
        pthread_setname_np(pthread_self(), name.c_str());
        run();
    });
}

CaptureLoop::~CaptureLoop()
{
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake();
    thread_.join();
    // The thread is joined before streams, grabber and connection are freed, and the grabber goes
    // before the connection it was made on.
    retired_.clear();
    streams_.clear();
    grabber_.reset();
    connection_.reset();
}

CaptureLoop::StreamId CaptureLoop::add(StreamSettings const& settings, Handler handler)
{
    // Ids start at 1, so 0 is free to signal failure. Streams exist only when a grabber, and so a
    // connection, exists.
    if (!canCapture() || settings.bounds.width == 0 || settings.bounds.height == 0)
        return 0;
    auto stream = std::make_unique<Stream>();
    stream->settings = settings;
    stream->pacer = FramePacer(settings.minimumFrameTime);
    stream->handler = std::move(handler);
    std::lock_guard lock(mutex_);
    StreamId const id = nextId_++;
    streams_.emplace(id, std::move(stream));
    return id;
}

bool CaptureLoop::start(StreamId id, std::function<void()> started)
{
    {
        std::lock_guard lock(mutex_);
        auto const found = streams_.find(id);
        // The lookup comes first, so connection_ is dereferenced only when a stream exists, which
        // implies a connection.
        if (found == streams_.end() || connection_->broken())
            return false;
        Stream& stream = *found->second;
        // Restarting a running stream only replaces the callback and cancels a pending stop; the
        // pacer and pointer state are reset only on a fresh start.
        if (!stream.running) {
            stream.running = true;
            stream.changed = true; // a start always delivers a first picture
            auto const now = Clock::now();
            stream.pacer.restart(now);
            stream.nextPointerCheck = now;
            stream.pointer.reset();
        }
        stream.stopRequested = false;
        stream.started = std::move(started);
    }
    wake();
    return true;
}

void CaptureLoop::stop(StreamId id)
{
    {
        std::lock_guard lock(mutex_);
        auto const found = streams_.find(id);
        if (found == streams_.end())
            return;
        found->second->stopRequested = true;
    }
    wake();
}

void CaptureLoop::remove(StreamId id)
{
    std::unique_lock lock(mutex_);
    // On the loop thread, a handler removing its own stream would wait forever, because busy_
    // equals its id until leave() runs.
    if (!onLoopThread())
        handlerDone_.wait(lock, [&] { return busy_ != id; });
    auto const found = streams_.find(id);
    if (found == streams_.end())
        return;
    // Freed on the loop's thread, which owns the connection its image is
    // attached to, and after its handler has returned when it removes itself.
    retired_.push_back(std::move(found->second));
    streams_.erase(found);
    lock.unlock();
    wake();
}

void CaptureLoop::post(std::function<void(Connection*)> job)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake();
}

void CaptureLoop::wake()
{
    std::uint64_t const one = 1;
    [[maybe_unused]] auto const written = ::write(wake_.get(), &one, sizeof one);
}

void CaptureLoop::enter(StreamId id, std::unique_lock<std::mutex>& lock)
{
    // busy_ is set while the lock is still held, so a remover on another thread sees it before the
    // lock is released.
    busy_ = id;
    lock.unlock();
}

void CaptureLoop::leave(std::unique_lock<std::mutex>& lock)
{
    lock.lock();
    busy_ = 0;
    // notify_all is used because several removers may be waiting, each for a different id.
    handlerDone_.notify_all();
}

void CaptureLoop::run()
{
    while (true) {
        runJobs();
        std::vector<std::unique_ptr<Stream>> retired;
        {
            std::lock_guard lock(mutex_);
            if (quit_)
                return;
            // Retired streams are freed here, outside the lock, on the thread that owns the
            // connection their images belong to.
            retired.swap(retired_);
        }
        retired.clear();
        reportStartsAndStops();
        auto const now = Clock::now();
        followScreen(now);
        deliverDueFrames();

        // Slot 1 keeps fd -1, which poll ignores, when there is no grabber or the connection
        // broke. In that case only the eventfd and the timeout wake the loop.
        pollfd watched[2] = {{wake_.get(), POLLIN, 0}, {-1, POLLIN, 0}};
        if (grabber_ && !connection_->broken())
            watched[1].fd = connection_->fd();
        int const timeout = pollTimeout(Clock::now());
        // Reading the eventfd resets its counter, so the next poll can sleep again; X events are
        // left to followScreen on the next pass.
        if (::poll(watched, 2, timeout) > 0 && (watched[0].revents & POLLIN)) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto const read = ::read(wake_.get(), &count, sizeof count);
        }
    }
}

void CaptureLoop::runJobs()
{
    std::vector<std::function<void(Connection*)>> jobs;
    {
        std::lock_guard lock(mutex_);
        jobs.swap(jobs_);
    }
    for (auto& job : jobs)
        job(connection_ && !connection_->broken() ? connection_.get() : nullptr);
}

void CaptureLoop::reportStartsAndStops()
{
    std::unique_lock lock(mutex_);
    for (auto it = streams_.begin(); it != streams_.end();) {
        Stream& stream = *it->second;
        // Only streams with a pending start callback or stop request are visited. A stream with
        // both gets started() and then Stopped in the same pass.
        if (!stream.stopRequested && !stream.started) {
            ++it;
            continue;
        }
        StreamId const id = it->first;
        auto const started = std::exchange(stream.started, nullptr);
        bool const stopped = std::exchange(stream.stopRequested, false);
        if (stopped)
            stream.running = false;
        enter(id, lock);
        if (started)
            started();
        if (stopped)
            stream.handler(Report::Stopped, nullptr);
        leave(lock);
        // The handler may have let a removal through: find our place again.
        it = streams_.upper_bound(id);
    }
}

void CaptureLoop::followScreen(Clock::time_point now)
{
    if (!grabber_)
        return;
    damaged_.clear();
    // damaged_ is refilled on every pass; newCursor is what takeEvents returns, and it forces a
    // pointer read below.
    bool const newCursor = grabber_->takeEvents([&](DisplayBounds const& area) { damaged_.push_back(area); });

    // The pointer is read at most once per pass and shared by every stream that needs it.
    std::optional<ScreenGrabber::Pointer> pointer;
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : streams_) {
        Stream& stream = *entry;
        if (!stream.running)
            continue;
        bool changedHere = false;
        // Each damage area is tested on its own, so a stream can get both flags from one batch.
        for (auto const& area : damaged_) {
            if (intersects(area, stream.settings.bounds))
                changedHere = true;
            else
                stream.changedElsewhere = true;
        }
        if (stream.settings.drawCursor && (newCursor || now >= stream.nextPointerCheck)) {
            stream.nextPointerCheck = now + pointerInterval(stream.settings.minimumFrameTime);
            if (!pointer)
                pointer = grabber_->pointer();
            // A move counts when either the old or the new position lies inside the bounds, so
            // leaving the area also redraws it. A move that stays entirely outside only updates
            // the stored position.
            if (stream.pointer != pointer) {
                if ((stream.pointer && contains(stream.settings.bounds, *stream.pointer))
                    || contains(stream.settings.bounds, *pointer))
                    changedHere = true;
                stream.pointer = pointer;
            }
        }
        if (changedHere) {
            stream.changed = true;
            stream.pacer.changed(now);
        }
    }
}

void CaptureLoop::deliverDueFrames()
{
    std::unique_lock lock(mutex_);
    for (auto it = streams_.begin(); it != streams_.end();) {
        Stream& stream = *it->second;
        auto const now = Clock::now();
        // A stream is due when it runs with no stop pending, and the pacer allows a frame now. Its
        // own area must also have changed or, for reportIdle streams, some other part of the
        // screen.
        bool const due = stream.running && !stream.stopRequested && stream.pacer.due(now)
                         && (stream.changed || (stream.settings.reportIdle && stream.changedElsewhere));
        if (!due) {
            ++it;
            continue;
        }
        bool const changed = stream.changed;
        // Cleared before the picture is taken: a change during the grab makes another frame.
        stream.changed = false;
        stream.changedElsewhere = false;
        StreamId const id = it->first;
        DisplayBounds const bounds = stream.settings.bounds;
        enter(id, lock);
        ScreenImage picture;
        bool grabbed = false;
        if (changed) {
            // The shared-memory image is reused while its size matches and recreated otherwise; a
            // failed creation or grab yields Blank.
            if (!stream.image || stream.image->width() != bounds.width || stream.image->height() != bounds.height)
                stream.image = grabber_->createImage(bounds.width, bounds.height);
            grabbed = stream.image && grabber_->grab(*stream.image, bounds.x, bounds.y, stream.settings.drawCursor);
            if (grabbed)
                picture = {stream.image->data(), stream.image->width(), stream.image->height(),
                           stream.image->bytesPerRow()};
        }
        if (!changed)
            stream.handler(Report::Idle, nullptr);
        else if (grabbed)
            stream.handler(Report::Complete, &picture);
        else
            stream.handler(Report::Blank, nullptr);
        leave(lock);
        // Still there: a removal waits for the lock held here.
        stream.pacer.taken(now);
        // upper_bound continues after this id even if the handler added or removed other streams
        // while the lock was released.
        it = streams_.upper_bound(id);
    }
}

int CaptureLoop::pollTimeout(Clock::time_point now)
{
    // With events already queued, poll only checks and does not sleep, so the next pass takes
    // them.
    if (grabber_ && grabber_->eventsQueued())
        return 0;
    std::optional<Clock::time_point> wakeAt;
    auto const earliest = [&](Clock::time_point at) { wakeAt = wakeAt ? std::min(*wakeAt, at) : at; };
    std::lock_guard lock(mutex_);
    if (!jobs_.empty())
        return 0;
    for (auto const& [id, stream] : streams_) {
        // A pending start or stop is handled on the next pass without waiting.
        if (stream->stopRequested || stream->started)
            return 0;
        if (!stream->running)
            continue;
        if (stream->changed || (stream->settings.reportIdle && stream->changedElsewhere))
            earliest(stream->pacer.next());
        if (stream->settings.drawCursor)
            earliest(stream->nextPointerCheck);
    }
    // -1 makes poll wait until the eventfd or the X connection becomes readable.
    if (!wakeAt)
        return -1;
    // The wait rounds up, so 2.3 ms left waits 3 ms instead of waking early and spinning. It is
    // capped at 60 s, and a time already past gives 0.
    auto const wait = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - now).count();
    return static_cast<int>(std::clamp<std::int64_t>(wait, 0, 60'000));
}

} // namespace osapi::x11
