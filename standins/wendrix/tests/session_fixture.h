#pragma once
// A media session as the remote-control process drives it, with the
// technician's peer on the other end and a recorder for everything the
// library reports.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/child_process.h"
#include "peer/technician_peer.h"
#include "qvxmedialib/wendrix.h"

namespace wendrix::testing {

using namespace std::chrono_literals;
namespace ml = qvxmedialib;

// Everything the library tells the program, in order.
class Recorder : public ml::IMediaSessionListener,
                 public ml::INetwork,
                 public ml::IEndpointMessageListener,
                 public ml::ILoggerListener,
                 public ml::IWendrixListener {
public:
    struct SessionError {
        ml::ErrorCode code;
        std::string text;
        std::chrono::steady_clock::time_point when;
    };

    // Waits until `done` holds, checked after each event.
    bool waitFor(std::function<bool()> const& done, std::chrono::milliseconds timeout = 5s);
    bool waitForEvent(std::string const& name, std::chrono::milliseconds timeout = 5s);
    int count(std::string const& name);
    std::vector<std::string> eventNames();
    std::vector<SessionError> errors();
    // The session's signalling texts: its answers, and apart its periodic reports.
    std::vector<std::string> answers();
    std::vector<std::string> reports();
    std::vector<std::pair<std::string, std::string>> endpointMessages();
    std::vector<int> qualities();
    std::vector<std::string> logLines();
    ml::INetworkListener* networkListener();

    // IMediaSessionListener
    void OnSessionError(ml::ErrorCode code, const char* message) override;
    void OnConnected() override { event("connected"); }
    void OnDisconnected() override { event("disconnected"); }
    void OnClosed() override { event("closed"); }
    void OnDataChannelConnected() override { event("data channel connected"); }
    void OnDataChannelClosed() override { event("data channel closed"); }
    void OnLocalVideoSendingStarted() override { event("video sending started"); }
    void OnLocalVideoSendingStopped() override { event("video sending stopped"); }
    void OnLocalAudioSendingStarted() override { event("audio sending started"); }
    void OnLocalAudioSendingStopped() override { event("audio sending stopped"); }
    void OnNewRemoteTrack(const char*) override { event("new remote track"); }
    void OnRemoveRemoteTrack(const char*) override { event("remote track removed"); }
    void OnUserExperienceChanged(ml::UserExperienceEventType, bool) override { event("user experience"); }
    void OnUserExperienceChanged(const char*, ml::UserExperienceEventType, bool) override { event("user experience"); }
    void OnCallQualityChanged(ml::CallQuality quality) override;
    void OnRecordingVolumeLevelChanged(float) override {}
    void OnPlayoutVolumeLevelChanged(float) override {}
    void OnRecordingVolumeChanged(float, bool) override {}
    void OnPlayoutVolumeChanged(float, bool) override {}

    // INetwork
    void SendMediaMessage(const char* message) override;
    void SetNetworkListener(ml::INetworkListener* listener) override;

    // IEndpointMessageListener
    void OnEndpointMessage(const char* message, const char* endpoint) override;

    // ILoggerListener
    void OnError(const char* text) override { log("error", text); }
    void OnDebug(const char* text) override { log("debug", text); }
    void OnInfo(const char* text) override { log("info", text); }
    void OnWarn(const char* text) override { log("warn", text); }

    // IWendrixListener
    void OnDevicesChanged(bool, bool) override { event("devices changed"); }
    void OnLibError(ml::ErrorCode code, const char* message) override;

    // Called with the event's name after it was recorded, outside the lock.
    std::function<void(std::string const&)> onEvent;

private:
    void event(std::string name);
    void log(const char* level, const char* text);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::vector<SessionError> errors_;
    std::vector<std::string> answers_;
    std::vector<std::string> reports_;
    std::vector<std::pair<std::string, std::string>> endpointMessages_;
    std::vector<int> qualities_;
    std::vector<std::string> logLines_;
    ml::INetworkListener* networkListener_ = nullptr;
};

// A capture source: holds the sink the library gave it.
class FrameSource : public ml::IVideoCaptureListener {
public:
    void OnVideoFrameSinkChange(ml::IVideoFrameSink* sink) override;
    ml::IVideoFrameSink* sink() const { return sink_.load(); }
    int changes() const { return changes_.load(); }
    // Hands a frame made from `bgra` to the sink; false when refused or no sink.
    bool deliver(std::vector<std::uint8_t> const& bgra, int width, int height);

private:
    std::atomic<ml::IVideoFrameSink*> sink_{nullptr};
    std::atomic<int> changes_{0};
};

struct Colour {
    std::uint8_t blue, green, red;
};

// Packed BGRA pictures.
std::vector<std::uint8_t> solid(int width, int height, Colour colour);
// Red top left, green top right, blue bottom left, grey bottom right.
std::vector<std::uint8_t> quadrants(int width, int height);
// Different noise for every seed: content the encoder cannot predict.
std::vector<std::uint8_t> noise(int width, int height, std::uint32_t seed);

// Feeds frames from its own thread, as a capture source does, until destroyed.
class FrameFeeder {
public:
    FrameFeeder(FrameSource& source, int width, int height, std::chrono::milliseconds period, bool noisy = false);
    ~FrameFeeder();

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class SessionTest : public ::testing::Test {
protected:
    SessionTest();
    ~SessionTest() override;

    // Creates and starts a session as the remote-control process does.
    void open(ml::SessionOptions const& options = {});
    // Hands the peer's offer to the session and waits until both ends are connected.
    void connect();
    // connect(), a capture source on track "0" and video sending.
    void connectWithVideo(ml::SessionOptions const& options = {});
    void offer(std::string const& text);

    Recorder recorder;
    peer::TechnicianPeer peer;
    // Capture sources outlive the session, which may call them until it is released.
    FrameSource source;
    FrameSource second;
    FrameSource third;
    ml::IWendrix* library = nullptr;
    ml::IMediaSession* session = nullptr;
};

} // namespace wendrix::testing
