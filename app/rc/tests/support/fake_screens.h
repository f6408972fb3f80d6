#pragma once
// Fakes of the system's screen services, for driving the display objects and
// the capturer without an X server: a display list, a display-stream queue
// whose reports the test sends from a capture thread of its own, and a
// capture service whose lookups and pictures the test answers likewise.

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "osapi/capture_stream.h"
#include "osapi/display_stream.h"
#include "osapi/displays.h"

// One thread that runs jobs in order, as a capture thread would.
class CaptureThread {
public:
    // The thread starts in the constructor's initializer. thread_ is declared after the mutex,
    // signal and queue, so those exist before loop() first locks them.
    CaptureThread() : thread_([this] { loop(); }) {}
    ~CaptureThread()
    {
        // An empty job tells loop() to return; jobs posted earlier still run first.
        post({});
        thread_.join();
    }

    void post(std::function<void()> job)
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        wake_.notify_all();
    }
    // Runs `job` there and waits for it (at once when already there).
    void run(std::function<void()> const& job)
    {
        // When called from the thread itself, waiting would block the only thread that could run
        // the job, so the job runs directly.
        if (std::this_thread::get_id() == thread_.get_id())
            return job();
        std::mutex doneMutex;
        std::condition_variable doneSignal;
        bool done = false;
        // Capturing the locals by reference holds because this call waits until the job has set
        // done.
        post([&] {
            job();
            std::lock_guard lock(doneMutex);
            done = true;
            doneSignal.notify_all();
        });
        std::unique_lock lock(doneMutex);
        doneSignal.wait(lock, [&] { return done; });
    }

private:
    void loop()
    {
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            if (!job)
                return;
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::thread thread_;
};

// A picture of `width` x `height` pixels of one value, rows `bytesPerRow`
// apart, the padding filled with 0xEE.
struct TestImage {
    // A bytesPerRow of 0 means rows without padding: width 3 gives 12 bytes. With width 3, height
    // 2 and bytesPerRow 16, the buffer is 32 bytes and bytes 12 to 15 of each row stay 0xEE.
    // bytesPerRow is declared before bytes, so the buffer size reads it already set.
    TestImage(std::uint32_t width, std::uint32_t height, std::uint32_t value, std::uint32_t bytesPerRow = 0)
        : width(width), height(height), bytesPerRow(bytesPerRow ? bytesPerRow : width * 4),
          bytes(std::size_t(this->bytesPerRow) * height, 0xee)
    {
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                set(x, y, value);
    }
    void set(std::uint32_t x, std::uint32_t y, std::uint32_t value)
    {
        // Four bytes per pixel: with 16-byte rows, pixel (2, 1) starts at byte 16 + 8 = 24.
        std::memcpy(&bytes[std::size_t(y) * bytesPerRow + x * 4], &value, 4);
    }
    osapi::ScreenImage image() const { return {bytes.data(), width, height, bytesPerRow}; }

    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bytesPerRow;
    std::vector<std::uint8_t> bytes;
};

class FakeDisplays final : public osapi::IDisplays {
public:
    // std::nullopt makes activeDisplays answer with no list at all, as distinct from an empty one.
    explicit FakeDisplays(std::optional<std::vector<osapi::DisplayDescription>> displays)
        : displays_(std::move(displays))
    {
    }
    std::optional<std::vector<osapi::DisplayDescription>> activeDisplays() const override { return displays_; }

private:
    std::optional<std::vector<osapi::DisplayDescription>> displays_;
};

// What a fake display stream was asked to do.
struct FakeStreamState {
    osapi::DisplayStreamSettings settings;
    osapi::DisplayStreamHandler handler;
    int startError = 0; // what start() answers
    int starts = 0;
    int stops = 0;
    bool released = false;
};

class FakeDisplayStreamQueue final : public osapi::IDisplayStreamQueue {
public:
    std::unique_ptr<osapi::IDisplayStream> createStream(osapi::DisplayStreamSettings const& settings,
                                                        osapi::DisplayStreamHandler handler) override
    {
        // With refuse set, createStream gives no stream and records nothing.
        if (refuse)
            return nullptr;
        auto state = std::make_shared<FakeStreamState>();
        state->settings = settings;
        state->handler = std::move(handler);
        // startErrorFor picks the error per display bounds; without it, start() answers 0.
        state->startError = startErrorFor ? startErrorFor(settings.bounds) : 0;
        streams.push_back(state);
        return std::make_unique<Stream>(state, thread_);
    }

    // Sends a report to the stream's handler on the capture thread and waits.
    void report(FakeStreamState& stream, osapi::DisplayStreamFrameStatus status,
                osapi::ScreenImage const* image = nullptr)
    {
        // The released check runs on the capture thread, after any queued stop answers, so a
        // report to a destroyed stream is dropped.
        thread_.run([&] {
            if (!stream.released)
                stream.handler(status, image);
        });
    }
    void picture(FakeStreamState& stream, TestImage const& image)
    {
        auto const view = image.image();
        // view points into image's bytes, which stay valid because report waits for the handler.
        report(stream, osapi::DisplayStreamFrameStatus::Complete, &view);
    }

    bool refuse = false;
    std::function<int(osapi::DisplayBounds const&)> startErrorFor;
    std::vector<std::shared_ptr<FakeStreamState>> streams;

private:
    class Stream final : public osapi::IDisplayStream {
    public:
        Stream(std::shared_ptr<FakeStreamState> state, CaptureThread& thread) : state_(std::move(state)), thread_(thread)
        {
        }
        ~Stream() override
        {
            // Uses run, not post, so the destructor returns only once the flag is set; a Stopped
            // answer posted earlier by stop() reaches the handler first.
            thread_.run([&] { state_->released = true; });
        }
        int start() override
        {
            ++state_->starts;
            return state_->startError;
        }
        int stop() override
        {
            ++state_->stops;
            // Answered later on the capture thread, as the real queue does.
            thread_.post([state = state_] {
                if (!state->released)
                    state->handler(osapi::DisplayStreamFrameStatus::Stopped, nullptr);
            });
            return 0;
        }

    private:
        std::shared_ptr<FakeStreamState> state_;
        CaptureThread& thread_;
    };

    CaptureThread thread_;
};

struct FakeCaptureStreamState {
    osapi::ShareableDisplay display;
    osapi::CaptureStreamConfiguration configuration;
    osapi::CaptureOutputHandler output;
    int starts = 0;
    int stops = 0;
    bool released = false;
};

class FakeCaptureStreams final : public osapi::ICaptureStreams {
public:
    void getShareableContent(osapi::ShareableContentHandler completion) override
    {
        ++lookups;
        // The answer comes later on the worker, not inside the call, and lookupThread records
        // which thread it came on.
        worker_.post([this, completion = std::move(completion)] {
            lookupThread = std::this_thread::get_id();
            // Without content, the completion gets an empty content and the text "no content".
            completion(content, content ? "" : "no content");
        });
    }

    std::unique_ptr<osapi::ICaptureStream> createStream(osapi::ShareableDisplay const& display,
                                                        osapi::CaptureStreamConfiguration const& configuration,
                                                        osapi::CaptureOutputHandler output) override
    {
        if (refuse)
            return nullptr;
        auto state = std::make_shared<FakeCaptureStreamState>();
        state->display = display;
        state->configuration = configuration;
        state->output = std::move(output);
        streams.push_back(state);
        return std::make_unique<Stream>(state, worker_);
    }

    // Hands `image` to the stream's output on the service's worker and waits.
    void deliver(FakeCaptureStreamState& stream, TestImage const& image)
    {
        worker_.run([&] {
            if (!stream.released)
                stream.output(image.image());
        });
    }

    std::optional<std::vector<osapi::ShareableDisplay>> content;
    bool refuse = false;
    int lookups = 0;
    std::thread::id lookupThread;
    std::vector<std::shared_ptr<FakeCaptureStreamState>> streams;

private:
    class Stream final : public osapi::ICaptureStream {
    public:
        Stream(std::shared_ptr<FakeCaptureStreamState> state, CaptureThread& worker)
            : state_(std::move(state)), worker_(worker)
        {
        }
        ~Stream() override
        {
            // As with display streams, deliveries queued before destruction run before released is
            // set.
            worker_.run([&] { state_->released = true; });
        }
        void startCapture(osapi::CaptureStartHandler completion) override
        {
            ++state_->starts;
            // The completion, when given, is answered with an empty optional on the worker.
            worker_.post([completion = std::move(completion)] {
                if (completion)
                    completion(std::nullopt);
            });
        }
        // stopCapture only counts; it sends no answer.
        void stopCapture() override { ++state_->stops; }

    private:
        std::shared_ptr<FakeCaptureStreamState> state_;
        CaptureThread& worker_;
    };

    CaptureThread worker_;
};

