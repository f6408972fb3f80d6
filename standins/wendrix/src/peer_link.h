#pragma once
// The session's connection to the technician's peer: one thread that
// connects (retrying until the set-up time is over), greets the peer, and
// then reads and writes framed messages. Outgoing data waits in bounded
// queues: data-channel texts go before video at message boundaries, and at
// most kMaxQueuedVideo encoded frames wait at any time, their buffers reused.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qvxmedialib/wendrix.h"
#include "wendrix/wire.h"

namespace wendrix {

class Log;

class PeerLink {
public:
    // Called on the link's thread.
    class Events {
    public:
        virtual void onLinkUp(std::string const& endpoint) = 0;
        virtual void onLinkDown(std::string const& reason, bool graceful) = 0;
        virtual void onConnectTimeout() = 0;
        virtual void onText(std::string const& text) = 0;
        virtual void onPeerQuality(std::uint8_t quality) = 0;
        // The bytes not yet sent, every half second while data goes out;
        // returns when the owner wants to hear it next on a quiet link.
        virtual std::chrono::steady_clock::time_point onBacklog(std::size_t bytes) = 0;
        virtual void onVideoDrained() = 0;

    protected:
        ~Events() = default;
    };

    static constexpr std::size_t kMaxQueuedVideo = 2;
    static constexpr std::size_t kMaxQueuedTextBytes = 8u << 20;
    static constexpr std::size_t kMaxQueuedTexts = 4096;
    // The peer sends only texts and small messages; a longer one is dropped
    // with a warning and the connection goes on.
    static constexpr std::size_t kMaxIncomingMessage = (1u << 20) + 16;

    PeerLink(Events& events, Log& log, std::string product);
    ~PeerLink();
    PeerLink(PeerLink const&) = delete;
    PeerLink& operator=(PeerLink const&) = delete;

    // False when the thread could not be started.
    bool start();
    // Says Bye to a connected peer and ends the thread.
    void stop();

    // Connects to `peer` from now until `setupTime` has passed; without a
    // peer only the time runs, so the time-out comes unless another offer
    // brings a usable peer. Ignored while connected.
    void connect(std::optional<wire::Offer> peer, std::chrono::milliseconds setupTime);

    bool isUp() const { return up_.load(); }
    bool runsHere() const { return std::this_thread::get_id() == thread_.get_id(); }
    // False when not connected or the queue is full.
    bool sendText(std::string_view text);
    // True when a video message may be queued now.
    bool hasVideoRoom();
    // An empty buffer for one video message; give it back through sendVideo.
    std::vector<std::uint8_t> takeVideoBuffer();
    void sendVideo(std::vector<std::uint8_t> message);

private:
    enum class State { Idle, Waiting, Connecting, Greeting, Up };
    using Clock = std::chrono::steady_clock;

    void run();
    void wake();
    void handleRequests();
    void beginAttempt();
    void finishConnect();
    void failAttempt(std::string const& reason);
    void handleReadable();
    bool handleMessage(wire::MessageType type, std::span<const std::uint8_t> body);
    void flushWrites();
    bool writeSome(const std::uint8_t* data, std::size_t size, std::size_t& offset);
    void goUp(std::string const& endpoint);
    void goDown(std::string const& reason, bool graceful);
    void closeSocket();
    void dropQueues();
    std::size_t backlogBytes();

    Events& events_;
    Log& log_;
    std::string const product_;
    std::thread thread_;
    int wakeFd_ = -1;

    // Shared with other threads.
    std::mutex mutex_;
    bool stopping_ = false;
    std::optional<std::pair<std::optional<wire::Offer>, std::chrono::milliseconds>> request_;
    std::deque<std::vector<std::uint8_t>> texts_;
    std::size_t textBytes_ = 0;
    // Both hold at most a few buffers and keep their room: queuing a frame
    // allocates nothing.
    std::vector<std::vector<std::uint8_t>> video_; // oldest first
    std::vector<std::vector<std::uint8_t>> spareVideo_;
    std::size_t videoOut_ = 0; // queued or being written
    std::atomic<bool> up_{false};

    // The link thread's own.
    State state_ = State::Idle;
    std::optional<wire::Offer> peer_;
    Clock::time_point deadline_;
    Clock::time_point retryAt_;
    Clock::time_point nextBacklogCheck_;
    Clock::time_point lastBacklogCheck_;
    bool sentSinceCheck_ = false; // bytes went out since the backlog was last looked at
    int socket_ = -1;
    wire::MessageReader reader_{kMaxIncomingMessage};
    std::vector<std::uint8_t> greeting_;
    std::size_t greetingOffset_ = 0;
    std::vector<std::uint8_t> current_; // the message being written
    std::size_t currentOffset_ = 0;
    enum class Writing { Nothing, Text, Video } writing_ = Writing::Nothing;
};

} // namespace wendrix
