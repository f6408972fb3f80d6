/*
 * Runs the session's peer connection on one thread. run() loops: it takes connect requests that
 * other threads post under mutex_, steps the state through Idle, Waiting, Connecting, Greeting and
 * Up, and sleeps in poll on the socket and on an eventfd that wake() signals. Other threads only
 * queue framed texts and video buffers and then wake the loop; the link thread moves each into
 * current_ and writes it, texts first, and returns sent video buffers to spareVideo_. A failed
 * attempt goes back to Waiting and retries every kRetryDelay until deadline_, a lost Up link goes
 * to Idle, and every Events callback runs on this thread.
 */
#include "peer_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "library_context.h"

namespace wendrix {

namespace {

// Pause between a failed attempt and the next one; failAttempt sets retryAt_ from it.
constexpr auto kRetryDelay = std::chrono::milliseconds(100);
// The backlog is looked at this often while data goes out or waits; on a
// quiet link only when the owner wants it next (nothing changes in between).
constexpr auto kBacklogInterval = std::chrono::milliseconds(500);
// At most 256 KiB is offered to one recv and at most 16 reads happen per pass, so one pass takes
// in up to 4 MiB before the loop returns to its timers and writes.
constexpr std::size_t kReadChunk = 256u << 10;
constexpr int kReadsPerWake = 16;

std::string systemError(int error)
{
    return std::strerror(error);
}

} // namespace

// The eventfd starts at zero and non-blocking, so draining it in run() never blocks. If it cannot
// be made, wakeFd_ stays negative, wake() does nothing and poll ignores that slot.
PeerLink::PeerLink(Events& events, Log& log, std::string product)
    : events_(events), log_(log), product_(std::move(product)), wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    // With both vectors reserved here, moving buffers between them in sendVideo, flushWrites and
    // dropQueues needs no allocation.
    video_.reserve(kMaxQueuedVideo);
    // The queued ones, the one being written and the one being filled.
    spareVideo_.reserve(kMaxQueuedVideo + 2);
}

// stop() joins the thread before the eventfd is closed, because the loop polls and reads that
// descriptor until it ends.
PeerLink::~PeerLink()
{
    stop();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

// A second call while the thread exists returns true and starts nothing; a failure to create the
// thread arrives as std::system_error and becomes false.
bool PeerLink::start()
{
    if (thread_.joinable())
        return true;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (std::system_error const& error) {
        log_.error("the connection thread could not be started: {}", error.what());
        return false;
    }
    return true;
}

// stopping_ is set under the lock that run() checks at the top of each pass, and wake() makes a
// sleeping poll return, so the loop sees it at once. A second call finds the thread already joined
// and skips the join.
void PeerLink::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    if (thread_.joinable())
        thread_.join();
}

// Adds one to the eventfd counter, so several wakes before the loop drains it make a single
// readable event. A failed write is ignored.
void PeerLink::wake()
{
    std::uint64_t const one = 1;
    if (wakeFd_ >= 0) {
        [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
    }
}

// Only the latest request is kept: a second call before handleRequests runs replaces the first.
void PeerLink::connect(std::optional<wire::Offer> peer, std::chrono::milliseconds setupTime)
{
    {
        std::lock_guard lock(mutex_);
        request_.emplace(std::move(peer), setupTime);
    }
    wake();
}

// Refused while down, while stopping, or when the queue would pass 4096 texts or 8 MiB. textBytes_
// grows by the framed size, the same amount flushWrites subtracts when it takes the message.
bool PeerLink::sendText(std::string_view text)
{
    if (!up_.load())
        return false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || texts_.size() >= kMaxQueuedTexts || textBytes_ + text.size() > kMaxQueuedTextBytes)
            return false;
        std::vector<std::uint8_t> framed;
        wire::appendMessage(framed, wire::MessageType::Text, text);
        textBytes_ += framed.size();
        texts_.push_back(std::move(framed));
    }
    wake();
    return true;
}

// videoOut_ counts queued buffers plus the one being written, so with kMaxQueuedVideo at 2 there
// is room only while fewer than two frames are outstanding.
bool PeerLink::hasVideoRoom()
{
    std::lock_guard lock(mutex_);
    return up_.load() && videoOut_ < kMaxQueuedVideo;
}

// Returns an empty vector when every spare is out. clear() keeps the capacity, so a reused buffer
// seldom needs to grow when it is filled again.
std::vector<std::uint8_t> PeerLink::takeVideoBuffer()
{
    std::lock_guard lock(mutex_);
    if (spareVideo_.empty())
        return {};
    auto buffer = std::move(spareVideo_.back());
    spareVideo_.pop_back();
    buffer.clear();
    return buffer;
}

// A message that cannot be queued is not sent. Its buffer still returns to spareVideo_, so the
// pool does not shrink.
void PeerLink::sendVideo(std::vector<std::uint8_t> message)
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || !up_.load() || videoOut_ >= kMaxQueuedVideo) {
            spareVideo_.push_back(std::move(message));
            return;
        }
        video_.push_back(std::move(message));
        ++videoOut_;
    }
    wake();
}

// Each pass checks for stop, applies a pending request, handles time-outs and retries, reports the
// backlog and writes what is queued, and only then polls; socket events are handled after poll
// returns.
void PeerLink::run()
{
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                break;
        }
        handleRequests();

        auto const now = Clock::now();
        // Any state before Up times out at deadline_. The loop then returns to Idle and forgets
        // the peer, so only a new connect() starts again.
        if ((state_ == State::Waiting || state_ == State::Connecting || state_ == State::Greeting) &&
            now >= deadline_) {
            log_.info("no connection to the peer within the set-up time");
            closeSocket();
            peer_.reset();
            state_ = State::Idle;
            events_.onConnectTimeout();
            continue;
        }
        // After a refused offer peer_ is empty, so Waiting only counts down to the deadline.
        if (state_ == State::Waiting && peer_ && now >= retryAt_)
            beginAttempt();
        // Example: onBacklog returns a time 5 s ahead. If bytes are queued or went out since the
        // last check, the next check comes in 500 ms; on a quiet link it comes after the full 5 s.
        // A returned time already passed also gives 500 ms.
        if (state_ == State::Up && now >= nextBacklogCheck_) {
            auto const bytes = backlogBytes();
            bool const busy = bytes > 0 || sentSinceCheck_;
            lastBacklogCheck_ = now;
            sentSinceCheck_ = false;
            auto const wanted = events_.onBacklog(bytes);
            auto const soon = now + kBacklogInterval;
            if (wanted <= now)
                nextBacklogCheck_ = soon;
            else
                nextBacklogCheck_ = busy ? std::min(soon, wanted) : wanted;
        }
        if (state_ == State::Up)
            flushWrites();
        // A link that sent bytes in this pass, or still holds a partly written message, is checked
        // again no later than 500 ms after the last check, even if the owner asked for a later
        // time.
        if (state_ == State::Up && (sentSinceCheck_ || writing_ != Writing::Nothing))
            nextBacklogCheck_ = std::min(nextBacklogCheck_, lastBacklogCheck_ + kBacklogInterval);

        // The eventfd is always polled. The socket slot is added only while a socket is open, and
        // it asks for POLLOUT only while something is waiting to be written, so a writable socket
        // does not spin the loop.
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {socket_, 0, 0}};
        nfds_t count = 1;
        if (socket_ >= 0) {
            if (state_ == State::Connecting)
                fds[1].events = POLLOUT;
            else if (state_ == State::Greeting)
                fds[1].events = POLLIN | (greetingOffset_ < greeting_.size() ? POLLOUT : 0);
            else if (state_ == State::Up)
                fds[1].events = POLLIN | (writing_ != Writing::Nothing ? POLLOUT : 0);
            count = 2;
        }
        // The timeout is the nearest time the current state waits for, and Idle waits with none.
        // Rounding up to whole milliseconds avoids waking just before that time, and the clamp
        // keeps it between 0 and one minute.
        auto next = Clock::time_point::max();
        if (state_ == State::Waiting)
            next = std::min(peer_ ? retryAt_ : next, deadline_);
        else if (state_ == State::Connecting || state_ == State::Greeting)
            next = deadline_;
        else if (state_ == State::Up)
            next = nextBacklogCheck_;
        int timeout = -1;
        if (next != Clock::time_point::max()) {
            auto const wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(wait, 0, 60000));
        }
        // Any poll failure other than an interrupt ends the loop, which then shuts down as it does
        // on stop.
        if (::poll(fds, count, timeout) < 0 && errno != EINTR) {
            log_.error("waiting for the peer failed: {}", systemError(errno));
            break;
        }
        // Reading resets the eventfd counter, so the next poll sleeps again.
        if (fds[0].revents & POLLIN) {
            std::uint64_t drained;
            [[maybe_unused]] auto read = ::read(wakeFd_, &drained, sizeof drained);
        }
        if (count < 2 || fds[1].revents == 0)
            continue;
        short const revents = fds[1].revents;
        // POLLOUT on a connecting socket means connect finished, either way; finishConnect reads
        // SO_ERROR to tell which.
        if (state_ == State::Connecting) {
            finishConnect();
        } else if (state_ == State::Greeting) {
            // Only the greeting bytes not yet sent go out, and POLLOUT is no longer asked for once
            // all are out. A Welcome read through handleReadable moves the link Up.
            if ((revents & POLLOUT) && !writeSome(greeting_.data(), greeting_.size(), greetingOffset_))
                failAttempt("the greeting could not be sent");
            else if (revents & (POLLIN | POLLHUP | POLLERR))
                handleReadable();
        } else if (state_ == State::Up) {
            if (revents & (POLLIN | POLLHUP | POLLERR))
                handleReadable();
            // handleReadable may have taken the link down, so writing goes on only if it is still
            // Up.
            if (state_ == State::Up && (revents & POLLOUT))
                flushWrites();
        }
    }

    // A connected peer gets a Bye only when no message is partly written, because a Bye sent then
    // would land inside that message's bytes. The Bye gets one non-blocking send attempt.
    if (state_ == State::Up) {
        flushWrites();
        if (state_ == State::Up && writing_ == Writing::Nothing) {
            std::vector<std::uint8_t> bye;
            wire::appendMessage(bye, wire::MessageType::Bye, std::string_view());
            std::size_t offset = 0;
            writeSome(bye.data(), bye.size(), offset);
        }
    }
    // up_ is cleared here without onLinkDown, so stopping reports no disconnect to the owner.
    up_.store(false);
    closeSocket();
}

// Takes the pending request out under the lock and works on it unlocked. A request with a peer
// closes any open socket, sets a fresh deadline and makes retryAt_ now, so the next pass of run()
// calls beginAttempt.
void PeerLink::handleRequests()
{
    std::optional<std::pair<std::optional<wire::Offer>, std::chrono::milliseconds>> request;
    {
        std::lock_guard lock(mutex_);
        request.swap(request_);
    }
    if (!request)
        return;
    auto& [peer, setupTime] = *request;
    if (state_ == State::Up) {
        log_.warn("offer ignored: the peer is connected");
        return;
    }
    if (!peer) {
        // A refused offer: only the set-up time runs, unless an attempt already does.
        if (state_ == State::Idle) {
            state_ = State::Waiting;
            deadline_ = Clock::now() + setupTime;
        }
        return;
    }
    closeSocket();
    peer_ = std::move(peer);
    deadline_ = Clock::now() + setupTime;
    state_ = State::Waiting;
    retryAt_ = Clock::now();
}

// A host that contains a colon is taken as IPv6. Only loopback hosts are dialled; any other host
// counts as a failed attempt and is retried until the deadline.
void PeerLink::beginAttempt()
{
    closeSocket();
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!wire::isLoopbackAddress(peer_->host)) {
        failAttempt("the peer is not on loopback");
        return;
    }
    if (peer_->host.find(':') == std::string::npos) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(peer_->port);
        ::inet_pton(AF_INET, peer_->host.c_str(), &v4->sin_addr);
        length = sizeof *v4;
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(peer_->port);
        ::inet_pton(AF_INET6, peer_->host.c_str(), &v6->sin6_addr);
        length = sizeof *v6;
    }
    socket_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        failAttempt("no socket: " + systemError(errno));
        return;
    }
    // TCP_NODELAY lets small messages go out without Nagle's delay.
    int const on = 1;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // If the non-blocking connect finishes at once, finishConnect runs now; the usual EINPROGRESS
    // leaves the rest to run() on POLLOUT.
    state_ = State::Connecting;
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), length) == 0)
        finishConnect();
    else if (errno != EINPROGRESS)
        failAttempt(systemError(errno));
}

// SO_ERROR gives the result of the non-blocking connect. On success the reader starts fresh for
// the new stream, and the Hello with the offer's token and the product name is framed and sent as
// far as the socket takes it; run() sends the rest on POLLOUT.
void PeerLink::finishConnect()
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0) {
        failAttempt(systemError(error));
        return;
    }
    state_ = State::Greeting;
    reader_ = wire::MessageReader(kMaxIncomingMessage);
    greeting_.clear();
    wire::appendMessage(greeting_, wire::MessageType::Hello, wire::makeHello(peer_->token, product_));
    greetingOffset_ = 0;
    if (!writeSome(greeting_.data(), greeting_.size(), greetingOffset_))
        failAttempt("the greeting could not be sent");
}

// deadline_ and peer_ are left alone, so retries go on until the deadline check in run() ends
// them.
void PeerLink::failAttempt(std::string const& reason)
{
    log_.debug("connection attempt to the peer failed: {}", reason);
    closeSocket();
    state_ = State::Waiting;
    retryAt_ = Clock::now() + kRetryDelay;
}

// Reads until the socket has nothing more or kReadsPerWake chunks are in, and hands every complete
// message to handleMessage. A read error or the end of the stream fails the attempt before Up and
// ends the link once Up.
void PeerLink::handleReadable()
{
    for (int reads = 0; reads < kReadsPerWake; ++reads) {
        auto space = reader_.writable(kReadChunk);
        ssize_t const received = ::recv(socket_, space.data(), space.size(), MSG_DONTWAIT);
        if (received < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            std::string const reason = "receiving failed: " + systemError(errno);
            state_ == State::Up ? goDown(reason, false) : failAttempt(reason);
            return;
        }
        if (received == 0) {
            std::string const reason = "the peer closed the connection";
            state_ == State::Up ? goDown(reason, false) : failAttempt(reason);
            return;
        }
        reader_.commit(static_cast<std::size_t>(received));
        for (;;) {
            wire::MessageType type;
            std::span<const std::uint8_t> body;
            auto const result = reader_.next(type, body);
            if (result == wire::MessageReader::Result::NeedMore)
                break;
            // Before Up, a too-long message ends the attempt just as malformed data does; only
            // once Up is it dropped while reading goes on.
            bool const tooLong = result == wire::MessageReader::Result::TooLong;
            if (result == wire::MessageReader::Result::Malformed || (tooLong && state_ != State::Up)) {
                state_ == State::Up ? goDown("malformed data from the peer", false)
                                    : failAttempt("malformed data from the peer");
                return;
            }
            if (tooLong) {
                // One message too long costs only itself: the reader passes over its bytes.
                log_.warn("a message of {} bytes from the peer is over the limit of {} bytes; dropped",
                          reader_.tooLongSize(), kMaxIncomingMessage);
                continue;
            }
            // False means the message failed the greeting, said Bye or broke the protocol; in each
            // case the socket is closed, so reading stops.
            if (!handleMessage(type, body))
                return;
        }
    }
}

// During Greeting only a Welcome with a readable endpoint is accepted, and anything else fails the
// attempt. Once Up, Text and Quality go to the events, and a Quality body other than one byte is
// ignored. Bye ends the link gracefully, while Hello, Welcome or Video at this point end it as a
// protocol break.
bool PeerLink::handleMessage(wire::MessageType type, std::span<const std::uint8_t> body)
{
    if (state_ == State::Greeting) {
        auto endpoint = type == wire::MessageType::Welcome ? wire::readWelcome(wire::asText(body)) : std::nullopt;
        if (!endpoint) {
            failAttempt("the peer did not welcome the session");
            return false;
        }
        goUp(*endpoint);
        return true;
    }
    switch (type) {
    case wire::MessageType::Text:
        events_.onText(std::string(wire::asText(body)));
        return true;
    case wire::MessageType::Quality:
        if (body.size() == 1)
            events_.onPeerQuality(body[0]);
        return true;
    case wire::MessageType::Bye:
        goDown("the peer said goodbye", true);
        return false;
    case wire::MessageType::Hello:
    case wire::MessageType::Welcome:
    case wire::MessageType::Video:
        goDown("the peer broke the protocol", false);
        return false;
    }
    // Reached only for type values that no case above names.
    log_.debug("message of unknown type {} from the peer ignored", static_cast<int>(type));
    return true;
}

// Sends from offset until all is sent or the socket would block, moving offset forward in place so
// a later call can resume. It returns true both when finished and when blocked. It returns false
// only on another error, and errno is left for the caller to read.
bool PeerLink::writeSome(const std::uint8_t* data, std::size_t size, std::size_t& offset)
{
    while (offset < size) {
        ssize_t const sent = ::send(socket_, data + offset, size - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        offset += static_cast<std::size_t>(sent);
    }
    return true;
}

// Takes queued messages one at a time under the lock, texts before video, and writes them with the
// lock released, so senders wait only while the queues are moved. A text can go ahead of video
// only between messages, never inside one.
void PeerLink::flushWrites()
{
    for (;;) {
        if (writing_ == Writing::Nothing) {
            std::lock_guard lock(mutex_);
            if (!texts_.empty()) {
                current_ = std::move(texts_.front());
                texts_.pop_front();
                textBytes_ -= current_.size();
                writing_ = Writing::Text;
            } else if (!video_.empty()) {
                current_ = std::move(video_.front());
                video_.erase(video_.begin());
                writing_ = Writing::Video;
            } else {
                return;
            }
            currentOffset_ = 0;
        }
        if (!writeSome(current_.data(), current_.size(), currentOffset_)) {
            goDown("sending failed: " + systemError(errno), false);
            return;
        }
        sentSinceCheck_ = true;
        if (currentOffset_ < current_.size())
            return; // the socket is full; poll says when it drains
        // A sent video buffer goes back to the pool and frees its slot, and onVideoDrained lets
        // the owner queue the next frame.
        bool const video = writing_ == Writing::Video;
        writing_ = Writing::Nothing;
        if (video) {
            {
                std::lock_guard lock(mutex_);
                spareVideo_.push_back(std::move(current_));
                --videoOut_;
            }
            events_.onVideoDrained();
        }
    }
}

// The queues are emptied before up_ is set, so nothing left from an earlier connection reaches
// this one. peer_ is dropped because no retry is needed any more.
void PeerLink::goUp(std::string const& endpoint)
{
    dropQueues();
    state_ = State::Up;
    peer_.reset();
    nextBacklogCheck_ = lastBacklogCheck_ = Clock::now();
    sentSinceCheck_ = false;
    up_.store(true);
    log_.info("connected to the peer '{}'", endpoint);
    events_.onLinkUp(endpoint);
}

// up_ is cleared first so sendText and sendVideo refuse new data, then queued data is thrown away
// and the owner is told. Idle means there is no retry until a new connect().
void PeerLink::goDown(std::string const& reason, bool graceful)
{
    log_.info("connection to the peer ended: {}", reason);
    up_.store(false);
    closeSocket();
    state_ = State::Idle;
    dropQueues();
    events_.onLinkDown(reason, graceful);
}

void PeerLink::closeSocket()
{
    if (socket_ >= 0)
        ::close(socket_);
    socket_ = -1;
}

// Every video buffer, whether queued or in flight, goes back to spareVideo_; a text in flight is
// simply dropped. videoOut_ goes to zero to match the empty queue.
void PeerLink::dropQueues()
{
    std::lock_guard lock(mutex_);
    texts_.clear();
    textBytes_ = 0;
    for (auto& message : video_)
        spareVideo_.push_back(std::move(message));
    video_.clear();
    if (writing_ == Writing::Video)
        spareVideo_.push_back(std::move(current_));
    writing_ = Writing::Nothing;
    videoOut_ = 0;
}

// Adds the queued texts and video, the unwritten rest of the current message, and what the kernel
// still holds in the socket's send queue (SIOCOUTQ). Example: a 40 000-byte frame half written
// plus 10 000 bytes in the kernel gives 30 000.
std::size_t PeerLink::backlogBytes()
{
    std::size_t bytes = 0;
    {
        std::lock_guard lock(mutex_);
        bytes += textBytes_;
        for (auto const& message : video_)
            bytes += message.size();
    }
    if (writing_ != Writing::Nothing)
        bytes += current_.size() - currentOffset_;
    int unsent = 0;
    if (socket_ >= 0 && ::ioctl(socket_, SIOCOUTQ, &unsent) == 0 && unsent > 0)
        bytes += static_cast<std::size_t>(unsent);
    return bytes;
}

} // namespace wendrix
