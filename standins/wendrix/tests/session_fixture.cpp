/*
 * Implements the test fixture. Recorder stores each library callback under one mutex, notifies a
 * condition variable, then calls onEvent outside the lock; waitFor polls a predicate against that
 * variable. FrameSource keeps its latest sink in an atomic that capture threads read, and
 * FrameFeeder delivers frames from its own thread until destroyed. SessionTest makes the library
 * in its constructor. open() creates a session wired to the recorder, and it must come before
 * offer()/connect(), which hand the peer's offer to the network listener the session registered.
 */
#include "session_fixture.h"

#include <algorithm>

#include "wendrix/wire.h"

namespace wendrix::testing {

// `done` is checked first on every round, so it returns true even when it holds only after the
// deadline. Each wait lasts at most 10 ms, so an event notified between the check and the wait
// costs at most that.
bool Recorder::waitFor(std::function<bool()> const& done, std::chrono::milliseconds timeout)
{
    // `done` may read the recorder, so it runs without the lock; a short wait
    // makes up for an event that slips in between.
    auto const end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        std::unique_lock lock(mutex_);
        if (std::chrono::steady_clock::now() >= end)
            return false;
        changed_.wait_for(lock, 10ms);
    }
    return true;
}

bool Recorder::waitForEvent(std::string const& name, std::chrono::milliseconds timeout)
{
    // Counts events since the recorder began, so one recorded before the call satisfies it at
    // once.
    return waitFor([&] { return count(name) > 0; }, timeout);
}

int Recorder::count(std::string const& name)
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), name));
}

// These getters return copies, so callers can iterate without holding the lock.
std::vector<std::string> Recorder::eventNames()
{
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<Recorder::SessionError> Recorder::errors()
{
    std::lock_guard lock(mutex_);
    return errors_;
}

std::vector<std::string> Recorder::answers()
{
    std::lock_guard lock(mutex_);
    return answers_;
}

std::vector<std::string> Recorder::reports()
{
    std::lock_guard lock(mutex_);
    return reports_;
}

std::vector<std::pair<std::string, std::string>> Recorder::endpointMessages()
{
    std::lock_guard lock(mutex_);
    return endpointMessages_;
}

std::vector<int> Recorder::qualities()
{
    std::lock_guard lock(mutex_);
    return qualities_;
}

std::vector<std::string> Recorder::logLines()
{
    std::lock_guard lock(mutex_);
    return logLines_;
}

ml::INetworkListener* Recorder::networkListener()
{
    std::lock_guard lock(mutex_);
    return networkListener_;
}

// The lock is released before event(), which takes it again and may run onEvent.
void Recorder::OnSessionError(ml::ErrorCode code, const char* message)
{
    {
        std::lock_guard lock(mutex_);
        errors_.push_back({code, message, std::chrono::steady_clock::now()});
    }
    event("session error");
}

void Recorder::OnCallQualityChanged(ml::CallQuality quality)
{
    {
        std::lock_guard lock(mutex_);
        qualities_.push_back(quality);
    }
    event("call quality");
}

void Recorder::SendMediaMessage(const char* message)
{
    // Texts whose signal type is "periodicReport" go to reports; all others count as answers.
    bool const report = wire::signalType(message) == "periodicReport";
    {
        std::lock_guard lock(mutex_);
        (report ? reports_ : answers_).emplace_back(message);
    }
    event(report ? "periodic report" : "media message");
}

// The session registers its listener here; offer() reads it.
void Recorder::SetNetworkListener(ml::INetworkListener* listener)
{
    std::lock_guard lock(mutex_);
    networkListener_ = listener;
}

void Recorder::OnEndpointMessage(const char* message, const char* endpoint)
{
    {
        std::lock_guard lock(mutex_);
        endpointMessages_.emplace_back(message, endpoint);
    }
    event("endpoint message");
}

void Recorder::OnLibError(ml::ErrorCode code, const char* message)
{
    {
        std::lock_guard lock(mutex_);
        errors_.push_back({code, message, std::chrono::steady_clock::now()});
    }
    event("library error");
}

void Recorder::event(std::string name)
{
    {
        std::lock_guard lock(mutex_);
        events_.push_back(name);
    }
    // Waiters are woken only after the lock is released. onEvent runs on the caller's thread,
    // often the library's own, and outside the lock so it may call the session and cause more
    // events without deadlocking.
    changed_.notify_all();
    if (onEvent)
        onEvent(name);
}

// Log lines wake waiters but are no events: onEvent is not called.
void Recorder::log(const char* level, const char* text)
{
    {
        std::lock_guard lock(mutex_);
        logLines_.push_back(std::string(level) + ": " + text);
    }
    changed_.notify_all();
}

void FrameSource::OnVideoFrameSinkChange(ml::IVideoFrameSink* sink)
{
    sink_.store(sink);
    ++changes_;
}

bool FrameSource::deliver(std::vector<std::uint8_t> const& bgra, int width, int height)
{
    // Loaded once, so a sink change between the check and the call cannot make it null.
    auto* sink = sink_.load();
    if (!sink)
        return false;
    // Copy is true, so the frame holds its own pixels; it goes to the sink and is not deleted
    // here.
    auto* frame = ml::IVideoFrame::CreateFromARGB(bgra.data(), bgra.size(), width, height, true, 0, 0);
    if (!frame)
        return false;
    sink->OnFrame(frame);
    return true;
}

std::vector<std::uint8_t> solid(int width, int height, Colour colour)
{
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        bgra[i] = colour.blue;
        bgra[i + 1] = colour.green;
        bgra[i + 2] = colour.red;
        bgra[i + 3] = 255;
    }
    return bgra;
}

std::vector<std::uint8_t> quadrants(int width, int height)
{
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Integer halves: width 64 turns right from x = 32; width 5 from x = 2, making the
            // right half wider.
            bool const right = x >= width / 2;
            bool const bottom = y >= height / 2;
            // Colour is {blue, green, red}: red top left, green top right, blue bottom left, grey
            // 128 bottom right.
            Colour const colour = !bottom ? (right ? Colour{0, 255, 0} : Colour{0, 0, 255})
                                          : (right ? Colour{128, 128, 128} : Colour{255, 0, 0});
            std::size_t const i = (static_cast<std::size_t>(y) * width + x) * 4;
            bgra[i] = colour.blue;
            bgra[i + 1] = colour.green;
            bgra[i + 2] = colour.red;
            bgra[i + 3] = 255;
        }
    }
    return bgra;
}

std::vector<std::uint8_t> noise(int width, int height, std::uint32_t seed)
{
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
    // Seed 0 still starts from state 1, and each seed gives a different start.
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        // The state advances once per pixel; its three upper bytes become blue, green and red.
        state = state * 1664525u + 1013904223u;
        bgra[i] = static_cast<std::uint8_t>(state >> 24);
        bgra[i + 1] = static_cast<std::uint8_t>(state >> 16);
        bgra[i + 2] = static_cast<std::uint8_t>(state >> 8);
        bgra[i + 3] = 255;
    }
    return bgra;
}

// stop_ is declared before thread_, so it is set up before the thread starts reading it.
FrameFeeder::FrameFeeder(FrameSource& source, int width, int height, std::chrono::milliseconds period, bool noisy)
    : thread_([this, &source, width, height, period, noisy] {
        // The seed grows before every noisy frame, so no two frames are alike; the still picture
        // is built once.
        std::uint32_t seed = 0;
        auto const still = quadrants(width, height);
        while (!stop_.load()) {
            if (noisy)
                source.deliver(noise(width, height, ++seed), width, height);
            else
                source.deliver(still, width, height);
            std::this_thread::sleep_for(period);
        }
    })
{
}

FrameFeeder::~FrameFeeder()
{
    // The thread checks stop_ once per round, so destruction can wait up to one period.
    stop_.store(true);
    thread_.join();
}

SessionTest::SessionTest()
{
    library = ml::IWendrix::CreateWendrix(ml::LibFeatures::Video);
    library->SetListener(&recorder);
    library->SetLogLevel(4);
    library->SetLoggerListener(&recorder);
}

SessionTest::~SessionTest()
{
    // The session goes first, while the listeners it may still call are attached.
    if (session)
        session->Release();
    library->SetLoggerListener(nullptr);
    library->SetListener(nullptr);
    library->Release();
}

void SessionTest::open(ml::SessionOptions const& options)
{
    session = library->CreateSession(&recorder, options, ml::AudioOptions{}, ml::ProxyInfo{}, "Helmora test", nullptr);
    ASSERT_NE(session, nullptr);
    // Listeners are attached before Start() so no early callback is missed.
    session->SetSessionListener(&recorder);
    session->SetNetwork(&recorder);
    session->SetEndpointMessageListener(&recorder);
    session->ApplySetupValue(10);
    session->Start();
}

void SessionTest::offer(std::string const& text)
{
    auto* listener = recorder.networkListener();
    // Null means the session has not yet registered with SetNetworkListener.
    ASSERT_NE(listener, nullptr);
    listener->OnMediaServerMessage(text.c_str());
}

void SessionTest::connect()
{
    offer(peer.offer());
    // Waits for both sides: the peer's connection and the session's own connected event.
    ASSERT_TRUE(peer.waitConnected());
    ASSERT_TRUE(recorder.waitForEvent("connected"));
}

void SessionTest::connectWithVideo(ml::SessionOptions const& options)
{
    open(options);
    // The source gets its sink before connecting, so it is in place when sending starts.
    session->SetVideoCaptureListener(&source, "0");
    connect();
    ASSERT_TRUE(session->StartLocalStreamSending(false, true));
}

} // namespace wendrix::testing
