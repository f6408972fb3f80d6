/*
 * Passes small JSON notices between local processes through Unix datagram sockets in one shared
 * hub folder. subscribe prepares the folder and binds a socket there whose name starts with "n-".
 * A thread polls that socket and hands each notice with a wanted name, from a sender accepted by
 * isTrustedLocalUser, to the handler. post encodes a notice once, sends it to every "n-" socket in
 * the folder and removes sockets that refuse it. Destroying a subscription stops its thread
 * through an eventfd and removes its socket.
 */
#include "osapi/notification_hub.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <thread>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "jsontext/parse.h"
#include "osapi/files.h"
#include "osapi/local_peer.h"
#include "osapi/system_root.h"

namespace osapi {

namespace {

// A notice is one small JSON object; anything longer is not one of ours.
constexpr std::size_t kMaxNoticeSize = 1024;
// How long post() waits for one subscriber whose queue is full.
constexpr timeval kSendTimeout{2, 0};
// The prefix of every subscription's socket in the hub folder.
constexpr std::string_view kSocketPrefix = "n-";

// Fails when the path plus its terminating NUL does not fit sun_path, which on Linux holds 108
// bytes, so at most 107 characters.
std::optional<sockaddr_un> addressOf(std::filesystem::path const& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto& text = path.native();
    if (text.size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// The hub folder, made when missing: usable when it is a real folder of
// root or of this process's user.
bool prepareFolder(std::filesystem::path const& folder, bool create)
{
    struct stat status {};
    // lstat does not follow a symlink, so a link in the folder's place fails the directory test
    // below.
    if (::lstat(folder.c_str(), &status) != 0) {
        if (errno != ENOENT || !create)
            return false;
        std::error_code ignored;
        // Errors are ignored here because mkdir's result decides.
        std::filesystem::create_directories(folder.parent_path(), ignored);
        // Every user's processes bind their sockets here; the sticky bit keeps
        // them from removing each other's.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        // Stats again because another process may have made the folder first (EEXIST).
        if (::lstat(folder.c_str(), &status) != 0)
            return false;
        // Widened only when this user owns the folder and its mode is exactly 0700, so an existing
        // folder with other permissions is left alone.
        if (S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 07777) == 0700)
            ::chmod(folder.c_str(), 01777);
    }
    // Accepts any directory owned by root or by this effective user, whatever its mode.
    return S_ISDIR(status.st_mode) && (status.st_uid == 0 || status.st_uid == ::geteuid());
}

// Produces, for example, {"name":"x","code":1,"argument":2}; post rejects results over
// kMaxNoticeSize.
std::string encode(Notice const& notice)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("name");
    writer.String(notice.name.c_str(), static_cast<rapidjson::SizeType>(notice.name.size()));
    writer.Key("code");
    writer.Uint64(notice.code);
    writer.Key("argument");
    writer.Uint64(notice.argument);
    writer.EndObject();
    return {buffer.GetString(), buffer.GetSize()};
}

// Needs all three members, with a string name and an unsigned 64-bit code and argument. Extra
// members are ignored, and anything else gives nullopt.
std::optional<Notice> decode(std::string_view text)
{
    rapidjson::Document document;
    if (!jsontext::parse(document, text) || !document.IsObject())
        return std::nullopt;
    const auto name = document.FindMember("name");
    const auto code = document.FindMember("code");
    const auto argument = document.FindMember("argument");
    if (name == document.MemberEnd() || !name->value.IsString() || code == document.MemberEnd()
        || !code->value.IsUint64() || argument == document.MemberEnd() || !argument->value.IsUint64())
        return std::nullopt;
    return Notice{std::string(name->value.GetString(), name->value.GetStringLength()), code->value.GetUint64(),
                  argument->value.GetUint64()};
}

class HubSubscription final : public INotificationHub::Subscription {
public:
    // Descriptor failures are not reported here; listen checks both descriptors before use.
    HubSubscription(std::vector<std::string> names, INotificationHub::Handler handler)
        : socket_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)), stop_(::eventfd(0, EFD_CLOEXEC)),
          names_(std::move(names)), handler_(std::move(handler))
    {
    }

    ~HubSubscription() override
    {
        // The eventfd write makes poll in follow() return, with EINTR retried. Joining here,
        // before members are destroyed, keeps follow() from touching them afterwards.
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            while (::write(stop_.get(), &one, sizeof one) < 0 && errno == EINTR) {
            }
            thread_.join();
        }
        if (!path_.empty())
            ::unlink(path_.c_str());
    }

    // Binds the socket at `path` and starts following; false when it can't.
    bool listen(std::filesystem::path const& path)
    {
        const auto address = addressOf(path);
        const int on = 1;
        // SO_PASSCRED makes the kernel attach the sender's credentials to each datagram, which
        // senderOf then reads.
        if (!socket_.valid() || !stop_.valid() || !address
            || ::setsockopt(socket_.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0)
            return false;
        ::unlink(path.c_str());
        if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
            return false;
        // Set only after a successful bind, so the destructor never unlinks a path it did not
        // bind.
        path_ = path;
        // Senders of every user may write; the sender check decides whom we believe.
        ::chmod(path.c_str(), 0666);
        thread_ = std::thread([this] { follow(); });
        return true;
    }

private:
    void follow()
    {
        for (;;) {
            // Rebuilt on each pass so revents start at zero, also after an interrupted poll.
            pollfd descriptors[] = {{stop_.get(), POLLIN, 0}, {socket_.get(), POLLIN, 0}};
            if (::poll(descriptors, 2, -1) < 0 && errno != EINTR)
                return;
            // Any event on the eventfd, even an error flag, ends the thread; the counter is never
            // read.
            if (descriptors[0].revents != 0)
                return;
            if (descriptors[1].revents & POLLIN)
                receive();
        }
    }

    // Takes every waiting datagram.
    void receive()
    {
        for (;;) {
            // A datagram longer than kMaxNoticeSize arrives with MSG_TRUNC set and is dropped
            // below.
            char buffer[kMaxNoticeSize];
            iovec part{buffer, sizeof buffer};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
            msghdr message{};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            // MSG_DONTWAIT makes the loop end on EAGAIN once the queue is empty.
            const ssize_t got = ::recvmsg(socket_.get(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return;
            if (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))
                continue;
            const auto sender = senderOf(message);
            // A datagram without credentials is dropped as well.
            if (!sender || !common::util::isTrustedLocalUser(*sender))
                continue;
            const auto notice = decode(std::string_view(buffer, static_cast<std::size_t>(got)));
            if (notice && std::find(names_.begin(), names_.end(), notice->name) != names_.end())
                handler_(*notice);
        }
    }

    static std::optional<uid_t> senderOf(msghdr& message)
    {
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            // Takes the first credentials header that is large enough to hold a ucred.
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS
                && header->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                ucred credentials{};
                std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
                return credentials.uid;
            }
        }
        return std::nullopt;
    }

    Descriptor socket_;
    Descriptor stop_;
    std::filesystem::path path_;
    const std::vector<std::string> names_;
    const INotificationHub::Handler handler_;
    std::thread thread_;
};

class NotificationHub final : public INotificationHub {
public:
    explicit NotificationHub(NotificationHubSettings settings) : settings_(std::move(settings)) {}

    // Returns false only for an oversize notice, an unusable folder or a failed socket; failed
    // sends to single subscribers still give true.
    bool post(Notice const& notice) override
    {
        const std::string datagram = encode(notice);
        if (datagram.size() > kMaxNoticeSize)
            return false;
        struct stat status {};
        // Other lstat errors fall through to prepareFolder, which then fails.
        if (::lstat(settings_.folder.c_str(), &status) != 0 && errno == ENOENT)
            return true; // nobody has ever followed a notice here
        if (!prepareFolder(settings_.folder, false))
            return false;
        const Descriptor sender(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!sender.valid())
            return false;
        ::setsockopt(sender.get(), SOL_SOCKET, SO_SNDTIMEO, &kSendTimeout, sizeof kSendTimeout);

        std::error_code error;
        // An error while listing the folder ends the loop quietly.
        for (std::filesystem::directory_iterator it(settings_.folder, error), end; !error && it != end;
             it.increment(error)) {
            // Only names with the subscription prefix are treated as subscribers.
            if (!it->path().filename().native().starts_with(kSocketPrefix))
                continue;
            const auto address = addressOf(it->path());
            if (!address)
                continue;
            ssize_t sent;
            do
                sent = ::sendto(sender.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
            while (sent < 0 && errno == EINTR);
            // Nobody reads there any more: a subscriber that ended without
            // tidying up. Removing it may fail for another user's socket.
            if (sent < 0 && errno == ECONNREFUSED)
                ::unlink(it->path().c_str());
        }
        return true;
    }

    std::unique_ptr<Subscription> subscribe(std::vector<std::string> names, Handler handler) override
    {
        // Creates the folder when it is missing; returns nullptr when the folder is unusable or
        // binding fails.
        if (!prepareFolder(settings_.folder, true))
            return nullptr;
        auto subscription = std::make_unique<HubSubscription>(std::move(names), std::move(handler));
        if (!subscription->listen(settings_.folder / socketName()))
            return nullptr;
        return subscription;
    }

private:
    // Names look like "n-4321-0-583920": the process id, a per-process counter and a random number
    // below 1000000. The counter is atomic so concurrent subscribes get distinct values, and the
    // generator is thread-local so threads do not share it.
    static std::string socketName()
    {
        static std::atomic<unsigned> counter{0};
        thread_local std::mt19937 random{std::random_device{}()};
        return std::string(kSocketPrefix) + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-"
               + std::to_string(random() % 1000000);
    }

    const NotificationHubSettings settings_;
};

} // namespace

// Uses systemPath on the fixed kNotificationHubFolder.
NotificationHubSettings NotificationHubSettings::fromEnvironment()
{
    return {systemPath(kNotificationHubFolder)};
}

std::unique_ptr<INotificationHub> createNotificationHub()
{
    return createNotificationHub(NotificationHubSettings::fromEnvironment());
}

std::unique_ptr<INotificationHub> createNotificationHub(NotificationHubSettings settings)
{
    return std::make_unique<NotificationHub>(std::move(settings));
}

bool allowPowerChange(INotificationHub& hub, std::uint64_t argument)
{
    // The code is always 0, and the result is post()'s.
    return hub.post({kPowerChangeAllowedNotice, 0, argument});
}

} // namespace osapi
