/*
 * Runs the technician's end of the wire protocol on one background thread: run() polls an eventfd,
 * the loopback listener and the current connection, replaces the connection when a new one is
 * accepted, reads bytes into a message reader and hands each whole message to handleMessage. The
 * first message must be a Hello carrying this peer's token; after it the socket becomes writable
 * from any thread through writeMessage under writeMutex_. Frames, pictures, texts and connection
 * state are published under mutex_ and announced on changed_, which every wait method blocks on.
 * Other threads write the eventfd to wake the poll after changing stopping_ or paused_.
 */
#include "peer/technician_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "wendrix/wire.h"

namespace peer {

namespace wire = wendrix::wire;

namespace {

// At most this many frames are kept; when full, handleVideo erases the older half, so frames() and
// frameCount() shrink on a long run and a waitForFrames count above this is never reached.
constexpr std::size_t kKeptFrames = 100000;
// The space asked of the message reader for each recv, 262144 bytes; one readable poll reads at
// most that much.
constexpr std::size_t kReadChunk = 256u << 10;

} // namespace

Picture::Pixel Picture::at(int x, int y) const
{
    // Four bytes per pixel, width pixels per row; e.g. x 3, y 2 in a 10-wide picture gives (2 * 10
    // + 3) * 4 = 92. x and y must lie inside the picture, and the alpha byte is not returned.
    std::size_t const offset = (static_cast<std::size_t>(y) * width + x) * 4;
    return {bgra[offset], bgra[offset + 1], bgra[offset + 2]};
}

std::optional<SplitFrame> splitTrailer(const std::uint8_t* bytes, std::size_t size)
{
    // The last four bytes must be the marker, preceded by the 4-byte length; anything shorter or
    // ending otherwise is treated as a plain frame.
    if (size < 8 || std::memcmp(bytes + size - 4, "qvx!", 4) != 0)
        return std::nullopt;
    // The length is read little-endian from the four bytes before the marker; e.g. bytes 0x14 0 0
    // 0 give 20.
    std::size_t const length = bytes[size - 8] | (bytes[size - 7] << 8) | (bytes[size - 6] << 16) |
                               (static_cast<std::size_t>(bytes[size - 5]) << 24);
    // The JSON must fit in front of the 8 trailing bytes; e.g. a size of 100 allows a length of at
    // most 92.
    if (length > size - 8)
        return std::nullopt;
    // With size 100 and length 20, the frame is bytes 0 to 71 and the JSON bytes 72 to 91.
    std::size_t const frameBytes = size - 8 - length;
    return SplitFrame{frameBytes, std::string(reinterpret_cast<const char*>(bytes) + frameBytes, length)};
}

// One VP8 decoder per track; ok records whether init succeeded, so the destructor frees only a
// context that was set up and handleVideo skips decoding when it failed.
struct TechnicianPeer::Decoder {
    Decoder() { ok = vpx_codec_dec_init(&codec, vpx_codec_vp8_dx(), nullptr, 0) == VPX_CODEC_OK; }
    ~Decoder()
    {
        if (ok)
            vpx_codec_destroy(&codec);
    }
    vpx_codec_ctx_t codec{};
    bool ok = false;
};

// The accepted socket's state: the reader buffers partial messages across recvs, and greeted turns
// true once a valid Hello arrived. Destroying it closes the socket.
struct TechnicianPeer::Connection {
    explicit Connection(int socket) : socket(socket) {}
    ~Connection() { ::close(socket); }
    int socket;
    wire::MessageReader reader;
    bool greeted = false;
};

TechnicianPeer::TechnicianPeer() : TechnicianPeer(Options{}) {}

TechnicianPeer::TechnicianPeer(Options options)
    : options_(std::move(options)), wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), token_(wire::makeToken())
{
    listenSocket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding port 0 lets the kernel pick a free port, which getsockname reads back into address.
    socklen_t length = sizeof address;
    // On any failure no thread is started, so nothing is ever accepted and waitConnected only
    // times out.
    if (listenSocket_ < 0 || ::bind(listenSocket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenSocket_, 4) != 0 ||
        ::getsockname(listenSocket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return; // port stays 0: the offer leads nowhere
    port_ = ntohs(address.sin_port);
    // The thread starts last, once port_ and the sockets are set, because run() reads them.
    thread_ = std::thread([this] { run(); });
}

TechnicianPeer::~TechnicianPeer()
{
    {
        std::lock_guard lock(mutex_);
        // stopping_ is set under mutex_ before the eventfd is written, so run() sees it either
        // before it polls or right after the poll wakes.
        stopping_ = true;
    }
    wake();
    if (thread_.joinable())
        thread_.join();
    // After the join only this thread touches connection_, so dropping it here does not race
    // run().
    dropConnection();
    if (listenSocket_ >= 0)
        ::close(listenSocket_);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

std::string TechnicianPeer::offer() const
{
    // The offer names loopback, the port the kernel chose and this peer's token, which
    // handleMessage later requires in the Hello.
    return wire::makeOffer({"127.0.0.1", port_, token_});
}

void TechnicianPeer::wake()
{
    // Adding 1 makes the eventfd readable, so run()'s poll returns; run() drains it with one read.
    // A failed write is ignored.
    std::uint64_t const one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
}

bool TechnicianPeer::waitConnected(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // Returns true at once when a connection is already up, false if none is welcomed within the
    // timeout.
    return changed_.wait_for(lock, timeout, [this] { return up_; });
}

bool TechnicianPeer::waitDisconnected(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // Also true at once before any connection, since up_ starts false.
    return changed_.wait_for(lock, timeout, [this] { return !up_; });
}

bool TechnicianPeer::connected() const
{
    std::lock_guard lock(mutex_);
    return up_;
}

std::string TechnicianPeer::product() const
{
    std::lock_guard lock(mutex_);
    return product_;
}

int TechnicianPeer::connections() const
{
    std::lock_guard lock(mutex_);
    return welcomed_;
}

int TechnicianPeer::refusedConnections() const
{
    std::lock_guard lock(mutex_);
    return refused_;
}

bool TechnicianPeer::waitForFrames(std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

std::vector<ReceivedFrame> TechnicianPeer::frames() const
{
    std::lock_guard lock(mutex_);
    // A copy taken under the lock, so the caller can read it while the reading thread keeps
    // appending.
    return frames_;
}

std::size_t TechnicianPeer::frameCount() const
{
    std::lock_guard lock(mutex_);
    return frames_.size();
}

std::size_t TechnicianPeer::decodeErrors() const
{
    std::lock_guard lock(mutex_);
    return decodeErrors_;
}

std::optional<Picture> TechnicianPeer::lastPicture(std::string const& track) const
{
    std::lock_guard lock(mutex_);
    auto found = pictures_.find(track);
    if (found == pictures_.end())
        return std::nullopt;
    Planes const& planes = found->second;
    Picture picture;
    picture.width = planes.width;
    picture.height = planes.height;
    picture.bgra.resize(static_cast<std::size_t>(planes.width) * planes.height * 4);
    // The chroma planes are half width rounded up, as keepPicture packs them; e.g. width 641 gives
    // a stride of 321.
    int const chromaStride = (planes.width + 1) / 2;
    // libyuv's ARGB lies in memory as blue, green, red, alpha, the order Picture documents. The
    // whole picture is converted on each call while mutex_ is held, holding up the reading
    // thread's publishing meanwhile.
    libyuv::I420ToARGB(planes.y.data(), planes.width, planes.u.data(), chromaStride, planes.v.data(), chromaStride,
                       picture.bgra.data(), planes.width * 4, planes.width, planes.height);
    return picture;
}

std::optional<TechnicianPeer::NewestPixel> TechnicianPeer::newestPixel(int x, int y) const
{
    std::lock_guard lock(mutex_);
    if (frames_.empty())
        return std::nullopt;
    // The picture is the newest of the newest frame's track, which is an earlier frame's picture
    // when the newest one did not decode.
    auto found = pictures_.find(frames_.back().track);
    if (found == pictures_.end())
        return std::nullopt;
    Planes const& planes = found->second;
    if (x < 0 || y < 0 || x >= planes.width || y >= planes.height)
        return std::nullopt;
    int const chromaStride = (planes.width + 1) / 2;
    // Each chroma sample covers a 2x2 block, so (x, y) maps to (x / 2, y / 2); e.g. (5, 3) in a
    // 10-wide picture gives 1 * 5 + 2 = 7.
    std::size_t const chroma = static_cast<std::size_t>(y / 2) * chromaStride + static_cast<std::size_t>(x / 2);
    std::uint8_t bgra[4];
    // A 1x1 conversion: the zero strides are never used to step to another row.
    libyuv::I420ToARGB(planes.y.data() + static_cast<std::size_t>(y) * planes.width + x, 0, planes.u.data() + chroma, 0,
                       planes.v.data() + chroma, 0, bgra, 4, 1, 1);
    return NewestPixel{frames_.back(), {bgra[0], bgra[1], bgra[2]}};
}

bool TechnicianPeer::sendText(std::string const& text)
{
    return writeMessage(wire::MessageType::Text, text);
}

std::optional<std::string> TechnicianPeer::waitForText(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // Texts leave in arrival order and each goes to one caller only, so a keep-alive thread
    // waiting on the same peer competes for them.
    if (!changed_.wait_for(lock, timeout, [this] { return !texts_.empty(); }))
        return std::nullopt;
    std::string text = std::move(texts_.front());
    texts_.pop_front();
    return text;
}

bool TechnicianPeer::sendCallQuality(std::uint8_t quality)
{
    // The quality travels as one raw byte in the body.
    return writeMessage(wire::MessageType::Quality, std::string(1, static_cast<char>(quality)));
}

void TechnicianPeer::pauseReading(bool paused)
{
    {
        std::lock_guard lock(mutex_);
        paused_ = paused;
    }
    // The wake makes run() rebuild its poll set; while paused it leaves the connection's socket
    // out, so unread data fills the socket buffers and the library's sends back up.
    wake();
}

void TechnicianPeer::disconnect()
{
    // Bye goes out first so the library can read it; shutdown rather than close leaves the
    // descriptor to run(), whose next recv sees end of stream and drops the connection.
    writeMessage(wire::MessageType::Bye, {});
    std::lock_guard lock(writeMutex_);
    if (writeSocket_ >= 0)
        ::shutdown(writeSocket_, SHUT_RDWR);
}

bool TechnicianPeer::writeMessage(wire::MessageType type, std::string_view body)
{
    std::vector<std::uint8_t> message;
    wire::appendMessage(message, type, body);
    // The message is built outside the lock; the lock covers the whole send loop, so messages from
    // different threads never interleave. writeSocket_ is -1 before the Hello was accepted and
    // after a drop, making this return false.
    std::lock_guard lock(writeMutex_);
    if (writeSocket_ < 0)
        return false;
    std::size_t offset = 0;
    while (offset < message.size()) {
        // send may write only part of the buffer, so the loop continues from offset; MSG_NOSIGNAL
        // turns a closed peer into a failed send instead of SIGPIPE.
        ssize_t const sent = ::send(writeSocket_, message.data() + offset, message.size() - offset, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        offset += static_cast<std::size_t>(sent);
    }
    return true;
}

void TechnicianPeer::run()
{
    for (;;) {
        bool paused;
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            // paused_ is copied under the lock and the poll then runs unlocked, so other threads
            // can change state while it sleeps.
            paused = paused_;
        }
        // The third slot stays -1 and out of the poll (count 2) when there is no connection or
        // reading is paused.
        pollfd fds[3] = {{wakeFd_, POLLIN, 0}, {listenSocket_, POLLIN, 0}, {-1, 0, 0}};
        nfds_t count = 2;
        if (connection_ && !paused) {
            fds[2] = {connection_->socket, POLLIN, 0};
            count = 3;
        }
        // No timeout: only the eventfd, the listener or the connection ends the wait. Any poll
        // error but EINTR ends the thread.
        if (::poll(fds, count, -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents & POLLIN) {
            std::uint64_t drained;
            [[maybe_unused]] auto read = ::read(wakeFd_, &drained, sizeof drained);
        }
        // Any event on the connection, hang-up and error included, goes to readFrom, whose recv
        // then reports it.
        if (count == 3 && fds[2].revents)
            readFrom(*connection_);
        // Accepting comes after reading, so the old connection's bytes ready in this round are
        // read before it is replaced.
        if (fds[1].revents & POLLIN)
            accept();
    }
}

void TechnicianPeer::accept()
{
    int const socket = ::accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0)
        return;
    // TCP_NODELAY sends small messages such as Welcome and texts without waiting to coalesce them.
    int const on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The previous connection is dropped first, clearing its decoders and setting up_ false, so at
    // most one connection exists.
    dropConnection();
    connection_ = std::make_unique<Connection>(socket);
}

void TechnicianPeer::readFrom(Connection& connection)
{
    auto space = connection.reader.writable(kReadChunk);
    ssize_t const received = ::recv(connection.socket, space.data(), space.size(), MSG_DONTWAIT);
    // MSG_DONTWAIT keeps a wakeup with nothing to read from blocking the thread; EAGAIN and EINTR
    // just wait for the next poll.
    if (received < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // 0 means the library closed its end; every other error drops the connection as well.
    if (received <= 0) {
        dropConnection();
        return;
    }
    // One recv may hold several messages, so the loop handles every complete one before waiting
    // again.
    connection.reader.commit(static_cast<std::size_t>(received));
    for (;;) {
        wire::MessageType type;
        std::span<const std::uint8_t> body;
        auto const result = connection.reader.next(type, body);
        if (result == wire::MessageReader::Result::NeedMore)
            return;
        // A malformed message or a handler's false drops the connection, which destroys the
        // Connection the reference points to, hence the return right after.
        if (result != wire::MessageReader::Result::Message || !handleMessage(connection, type, body)) {
            dropConnection();
            return;
        }
    }
}

bool TechnicianPeer::handleMessage(Connection& connection, wire::MessageType type, std::span<const std::uint8_t> body)
{
    std::string_view const text = wire::asText(body);
    // Until greeted, only a Hello with the matching token is accepted; anything else is counted as
    // refused and the false return makes readFrom drop the socket.
    if (!connection.greeted) {
        auto hello = type == wire::MessageType::Hello ? wire::readHello(text) : std::nullopt;
        if (!hello || !wire::sameToken(hello->token, token_)) {
            std::lock_guard lock(mutex_);
            ++refused_;
            return false;
        }
        connection.greeted = true;
        {
            std::lock_guard lock(writeMutex_);
            // writeSocket_ is set before the Welcome, since writeMessage refuses to send without
            // it.
            writeSocket_ = connection.socket;
        }
        writeMessage(wire::MessageType::Welcome, wire::makeWelcome(options_.endpoint));
        {
            std::lock_guard lock(mutex_);
            product_ = hello->product;
            up_ = true;
            ++welcomed_;
        }
        changed_.notify_all();
        return true;
    }
    switch (type) {
    case wire::MessageType::Video:
        handleVideo(body);
        return true;
    case wire::MessageType::Text: {
        {
            std::lock_guard lock(mutex_);
            texts_.emplace_back(text);
        }
        changed_.notify_all();
        return true;
    }
    // Bye ends the connection by the same path as an error: readFrom drops it on false.
    case wire::MessageType::Bye:
        return false;
    default:
        // Message types not handled here are accepted and ignored.
        return true;
    }
}

void TechnicianPeer::handleVideo(std::span<const std::uint8_t> body)
{
    auto video = wire::readVideoBody(body);
    // An unreadable video body counts as a decode error and keeps no frame.
    if (!video) {
        std::lock_guard lock(mutex_);
        ++decodeErrors_;
        return;
    }
    ReceivedFrame frame;
    // Arrival is taken before the trailer is split and the frame decoded, so decodedAt minus
    // arrival covers that work.
    frame.arrival = std::chrono::steady_clock::now();
    frame.track = std::string(video->header.track);
    frame.keyframe = video->header.keyframe;
    frame.timestampUs = video->header.timestampUs;
    auto const* bytes = video->encoded.data();
    std::size_t encodedBytes = video->encoded.size();
    // The trailer is cut off here because the decoder is given only the first encodedBytes bytes.
    if (auto split = splitTrailer(bytes, encodedBytes)) {
        encodedBytes = split->frameBytes;
        frame.trailer = std::move(split->trailer);
    }
    frame.encodedBytes = encodedBytes;

    vpx_image_t* image = nullptr;
    if (options_.decode) {
        // Decoders are made per track on its first frame; dropConnection clears them, so a new
        // connection starts with fresh ones.
        auto& decoder = decoders_[frame.track];
        if (!decoder)
            decoder = std::make_unique<Decoder>();
        // Decoding runs outside mutex_: decoders_ is used only on the reading thread, and by the
        // destructor after the join.
        if (decoder->ok &&
            vpx_codec_decode(&decoder->codec, bytes, static_cast<unsigned>(encodedBytes), nullptr, 0) == VPX_CODEC_OK) {
            vpx_codec_iter_t iter = nullptr;
            // Only the first picture the decoder returns is taken; libvpx's image stays valid
            // until the next decode, so keepPicture copies it below.
            image = vpx_codec_get_frame(&decoder->codec, &iter);
        }
        frame.decoded = image != nullptr;
        frame.decodedAt = std::chrono::steady_clock::now();
        if (image) {
            frame.width = static_cast<int>(image->d_w);
            frame.height = static_cast<int>(image->d_h);
        }
    }
    {
        std::lock_guard lock(mutex_);
        // With decoding on, a frame that gave no picture counts as an error even when the decode
        // call itself succeeded.
        if (options_.decode && !frame.decoded)
            ++decodeErrors_;
        if (image)
            keepPicture(pictures_[frame.track], *image);
        // E.g. with 100000 kept, 50000 are erased before the new frame is added, leaving 50001.
        if (frames_.size() >= kKeptFrames)
            frames_.erase(frames_.begin(), frames_.begin() + kKeptFrames / 2);
        frames_.push_back(std::move(frame));
    }
    changed_.notify_all();
}

void TechnicianPeer::keepPicture(Planes& planes, ::vpx_image const& image)
{
    planes.width = static_cast<int>(image.d_w);
    planes.height = static_cast<int>(image.d_h);
    // Chroma planes are half size rounded up; e.g. a 641x481 picture keeps 321x241 bytes in each.
    int const chromaWidth = (planes.width + 1) / 2;
    std::size_t const chromaBytes = static_cast<std::size_t>(chromaWidth) * ((planes.height + 1) / 2);
    // Packed rows; the vectors keep their memory between frames.
    planes.y.resize(static_cast<std::size_t>(planes.width) * planes.height);
    planes.u.resize(chromaBytes);
    planes.v.resize(chromaBytes);
    // Copies from the decoder's strided planes into packed rows whose strides equal the plane
    // widths.
    libyuv::I420Copy(image.planes[VPX_PLANE_Y], image.stride[VPX_PLANE_Y], image.planes[VPX_PLANE_U],
                     image.stride[VPX_PLANE_U], image.planes[VPX_PLANE_V], image.stride[VPX_PLANE_V], planes.y.data(),
                     planes.width, planes.u.data(), chromaWidth, planes.v.data(), chromaWidth, planes.width,
                     planes.height);
}

void TechnicianPeer::dropConnection()
{
    {
        std::lock_guard lock(writeMutex_);
        // Taking writeMutex_ waits for any send in progress; afterwards writeMessage fails instead
        // of using the descriptor that the reset below closes.
        writeSocket_ = -1;
    }
    connection_.reset();
    // Only decoders belong to the connection: frames_ and pictures_ stay, so lastPicture still
    // shows the old connection's last picture.
    decoders_.clear();
    {
        std::lock_guard lock(mutex_);
        up_ = false;
    }
    changed_.notify_all();
}

} // namespace peer
