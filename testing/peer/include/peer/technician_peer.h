#pragma once
// The technician's side of a media session, for tests: listens on loopback,
// names itself in an offer, accepts the media library's connection when it
// brings the offer's token, decodes the VP8 frames that arrive (after taking
// off the input-event trailer the system appends) and exchanges data-channel
// texts. One connection at a time; a new one replaces the old.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct vpx_image;

namespace wendrix::wire {
enum class MessageType : std::uint8_t;
}

namespace peer {

using namespace std::chrono_literals;

// What arrived with one video message.
struct ReceivedFrame {
    std::string track;
    bool keyframe = false;
    std::uint64_t timestampUs = 0;
    std::size_t encodedBytes = 0; // without the trailer
    std::optional<std::string> trailer; // the event JSON when the frame carried one
    bool decoded = false;
    int width = 0; // of the decoded picture
    int height = 0;
    std::chrono::steady_clock::time_point arrival; // when its message had been read whole
    std::chrono::steady_clock::time_point decodedAt; // when its picture was ready (with decoding on)
};

// A decoded picture: packed 32-bit pixels, bytes blue, green, red, alpha.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;

    struct Pixel {
        int blue, green, red;
    };
    Pixel at(int x, int y) const;
};

// The frame trailer: the frame's bytes, the JSON text, its length (u32
// little-endian) and "qvx!". Nullopt when `bytes` ends otherwise.
struct SplitFrame {
    std::size_t frameBytes;
    std::string trailer;
};
std::optional<SplitFrame> splitTrailer(const std::uint8_t* bytes, std::size_t size);

class TechnicianPeer {
public:
    struct Options {
        std::string endpoint = "technician"; // the name the library is told
        bool decode = true;                  // decode video (off: only count it)
    };

    TechnicianPeer();
    explicit TechnicianPeer(Options options);
    ~TechnicianPeer();
    TechnicianPeer(TechnicianPeer const&) = delete;
    TechnicianPeer& operator=(TechnicianPeer const&) = delete;

    // The signalling text that brings the library here.
    std::string offer() const;
    std::uint16_t port() const { return port_; }

    bool waitConnected(std::chrono::milliseconds timeout = 5s);
    bool waitDisconnected(std::chrono::milliseconds timeout = 5s);
    bool connected() const;
    // Connections welcomed so far.
    int connections() const;
    // The product name the library greeted with.
    std::string product() const;
    // Connections closed because they brought the wrong token or none.
    int refusedConnections() const;

    bool waitForFrames(std::size_t count, std::chrono::milliseconds timeout = 5s);
    std::vector<ReceivedFrame> frames() const;
    std::size_t frameCount() const;
    std::size_t decodeErrors() const;
    // The newest decoded picture of `track`.
    std::optional<Picture> lastPicture(std::string const& track) const;
    // The newest frame that arrived and the pixel at (`x`, `y`) of its
    // track's newest decoded picture, converted alone: cheap enough for an
    // observer that looks at every frame. Nullopt before a picture, or
    // outside it.
    struct NewestPixel {
        ReceivedFrame frame;
        Picture::Pixel pixel;
    };
    std::optional<NewestPixel> newestPixel(int x, int y) const;

    bool sendText(std::string const& text);
    std::optional<std::string> waitForText(std::chrono::milliseconds timeout = 5s);
    // Tells the library the call quality the technician sees.
    bool sendCallQuality(std::uint8_t quality);
    // Stops reading, so the library's data backs up.
    void pauseReading(bool paused);
    // Says Bye and closes the connection.
    void disconnect();

private:
    struct Decoder;
    struct Connection;

    void run();
    void accept();
    void readFrom(Connection& connection);
    bool handleMessage(Connection& connection, wendrix::wire::MessageType type, std::span<const std::uint8_t> body);
    void handleVideo(std::span<const std::uint8_t> body);
    struct Planes;
    static void keepPicture(Planes& planes, ::vpx_image const& image);
    bool writeMessage(wendrix::wire::MessageType type, std::string_view body);
    void dropConnection();
    void wake();

    Options const options_;
    int listenSocket_ = -1;
    int wakeFd_ = -1;
    std::uint16_t port_ = 0;
    std::string const token_;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool paused_ = false;
    std::unique_ptr<Connection> connection_;
    std::mutex writeMutex_;
    int writeSocket_ = -1; // the connection's socket once greeted, for writes from any thread
    bool up_ = false;
    std::string product_;
    int refused_ = 0;
    int welcomed_ = 0;
    std::vector<ReceivedFrame> frames_;
    std::size_t decodeErrors_ = 0;
    // The newest decoded picture of each track, kept as I420 until a test asks for it.
    struct Planes {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> y, u, v;
    };
    std::map<std::string, Planes> pictures_;
    std::map<std::string, std::unique_ptr<Decoder>> decoders_;
    std::deque<std::string> texts_;
};

} // namespace peer
