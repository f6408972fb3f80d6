/*
 * Reports who sits at the local desktop, whether the screen is locked and whether the login window
 * shows, and can report changes as they happen. The state comes from a JSON session file, read
 * under a size limit and a trust check. When that file is reported missing, the owner of an X
 * server socket stands in as the console user. watch() starts a thread that waits on inotify for
 * the session file's folder and the X socket folder, and on an eventfd for stopping. After each
 * wake the thread reads the state again and calls the handler only when it differs.
 * writeDesktopSessionFile produces the same JSON that parseSessionFile accepts.
 */
#include "osapi/desktop_session.h"

#include "trusted_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "jsontext/parse.h"
#include "osapi/files.h"
#include "osapi/system_root.h"
#include "osapi/user_database.h"

namespace osapi {

namespace {

// Upper bound in bytes handed to readTrustedFile for the session file, 64 KiB.
constexpr std::size_t kMaxSessionFileSize = 64 * 1024;

// Accepts a JSON object whose optional locked and atLoginWindow members must be booleans. A
// missing or empty name leaves no console user, while a non-empty name requires unsigned uid and
// gid. For example {"name":"ann","uid":1000,"gid":100,"locked":true} yields ann, 1000, 100,
// locked; {"locked":1} and a name without uid both give nullopt.
std::optional<DesktopSessionState> parseSessionFile(std::string const& text)
{
    rapidjson::Document document;
    if (!jsontext::parse(document, text) || !document.IsObject())
        return std::nullopt;

    DesktopSessionState state;
    // Flags absent from the file keep the defaults of DesktopSessionState.
    for (auto [key, flag] : {std::pair{"locked", &state.locked}, std::pair{"atLoginWindow", &state.atLoginWindow}}) {
        const auto member = document.FindMember(key);
        if (member == document.MemberEnd())
            continue;
        if (!member->value.IsBool())
            return std::nullopt;
        *flag = member->value.GetBool();
    }

    const auto name = document.FindMember("name");
    if (name == document.MemberEnd())
        return state;
    if (!name->value.IsString())
        return std::nullopt;
    if (name->value.GetStringLength() == 0)
        return state;

    const auto uid = document.FindMember("uid");
    const auto gid = document.FindMember("gid");
    if (uid == document.MemberEnd() || gid == document.MemberEnd() || !uid->value.IsUint() || !gid->value.IsUint())
        return std::nullopt;
    state.consoleUser = ConsoleUser{
        std::string(name->value.GetString(), name->value.GetStringLength()),
        uid->value.GetUint(),
        gid->value.GetUint(),
    };
    return state;
}

// Whole-string unsigned decimal: empty text, trailing characters or a value out of range give
// nullopt, so "12" gives 12 and "1a" gives nothing.
std::optional<unsigned> parseNumber(std::string_view digits)
{
    unsigned value = 0;
    const auto end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    if (digits.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// The display number of a local display name ("[unix]:<n>[.<screen>]").
std::optional<unsigned> localDisplayNumber(std::string_view display)
{
    // rfind takes the last colon, so "unix:1.0" splits into host "unix" and "1.0", giving 1, and
    // ":0" gives 0. A screen part must itself be a number, so ":0." gives nullopt.
    const auto colon = display.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const auto host = display.substr(0, colon);
    if (!host.empty() && host != "unix")
        return std::nullopt; // a display over the network has no console here
    auto number = display.substr(colon + 1);
    if (const auto dot = number.find('.'); dot != std::string_view::npos) {
        if (!parseNumber(number.substr(dot + 1)))
            return std::nullopt;
        number = number.substr(0, dot);
    }
    return parseNumber(number);
}

// Smallest n among entries named X<n> that are themselves sockets, with symbolic links not
// followed; X0 and X2 give 0. An unreadable folder or an error mid-listing ends the scan with what
// was found so far.
std::optional<unsigned> lowestDisplayNumber(std::filesystem::path const& socketFolder)
{
    std::optional<unsigned> lowest;
    std::error_code error;
    for (std::filesystem::directory_iterator it(socketFolder, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        std::error_code typeError;
        if (name.size() < 2 || name.front() != 'X'
            || it->symlink_status(typeError).type() != std::filesystem::file_type::socket)
            continue;
        const auto number = parseNumber(std::string_view(name).substr(1));
        if (number && (!lowest || *number < *lowest))
            lowest = number;
    }
    return lowest;
}

// Names the user from the user database; an unknown uid gets its decimal form as name and the
// caller's gid, here the socket's group.
ConsoleUser userOf(uid_t uid, gid_t fallbackGid)
{
    if (const auto user = lookupUser(uid))
        return {user->name, static_cast<std::uint32_t>(uid), static_cast<std::uint32_t>(user->gid)};
    return {std::to_string(uid), static_cast<std::uint32_t>(uid), static_cast<std::uint32_t>(fallbackGid)};
}

// The owner of the X server's socket counts as the console user. The display comes from DISPLAY
// when set, where a non-local one yields nobody, or else from the lowest socket number. The path
// X<n> in the socket folder must exist as a socket.
std::optional<ConsoleUser> displayOwner(DesktopSessionSettings const& settings)
{
    const auto number =
        settings.display ? localDisplayNumber(*settings.display) : lowestDisplayNumber(settings.x11SocketFolder);
    if (!number)
        return std::nullopt;
    struct stat status {};
    const auto socket = settings.x11SocketFolder / ("X" + std::to_string(*number));
    if (::lstat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode))
        return std::nullopt;
    return userOf(status.st_uid, status.st_gid);
}

class LinuxDesktopSession final : public IDesktopSession {
public:
    explicit LinuxDesktopSession(DesktopSessionSettings settings) : settings_(std::move(settings)) {}

    ~LinuxDesktopSession() override { stopWatching(); }

    // A file that is read and parsed always wins. Otherwise the display owner stands in only when
    // readTrustedFile left trust at FileTrust::Missing; any other outcome leaves no console user.
    DesktopSessionState state() const override
    {
        FileTrust trust = FileTrust::Missing;
        if (const auto text = readTrustedFile(settings_.sessionFile, kMaxSessionFileSize, &trust))
            if (auto state = parseSessionFile(*text))
                return *state;
        DesktopSessionState state;
        // A file the program may not believe seats nobody: whoever wrote it
        // could otherwise name anyone, and the display's owner is no better
        // a guess while the session hooks keep a file.
        if (trust == FileTrust::Missing)
            state.consoleUser = displayOwner(settings_);
        return state;
    }

    // Replaces any running watch. Nothing starts without the stop eventfd. If inotify cannot be
    // created, the thread still runs but wakes only on the recheck timer.
    void watch(ChangeHandler onChange) override
    {
        stopWatching();
        stop_ = std::make_unique<Descriptor>(::eventfd(0, EFD_CLOEXEC));
        if (stop_->get() < 0)
            return; // out of descriptors: the state can still be read
        // Armed before the first state is read, so that no change after
        // watch() returns goes unnoticed.
        notifications_ = std::make_unique<Descriptor>(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        // The session file is replaced by a rename or written in place; X
        // servers create and remove their sockets.
        watches_ = {
            Watch{settings_.sessionFile.parent_path(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE
                                                           | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF},
            Watch{settings_.x11SocketFolder,
                  IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF},
        };
        armWatches();
        // initial is computed here on the calling thread, after the watches are armed, and becomes
        // the baseline the thread compares against; the handler fires only on a change from it.
        thread_ = std::thread([this, onChange = std::move(onChange), initial = state()]() mutable {
            follow(std::move(onChange), std::move(initial));
        });
    }

    void stopWatching() override
    {
        // Nothing to stop if watch() never started a thread, including when the eventfd could not
        // be made.
        if (!thread_.joinable())
            return;
        const std::uint64_t one = 1;
        // Any write makes the eventfd readable, which ends follow(); the write is retried only on
        // interrupts.
        while (::write(stop_->get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
        // Joined before the descriptors are released, since the thread still polls them.
        thread_.join();
        stop_.reset();
        notifications_.reset();
    }

private:
    // One watched folder: its inotify mask and its watch descriptor, which is -1 while not armed.
    struct Watch {
        std::filesystem::path folder;
        std::uint32_t mask = 0;
        int descriptor = -1;
    };

    // Watches the folders that exist; a missing one is tried again later.
    void armWatches()
    {
        // Without an inotify descriptor nothing can be armed, and follow() falls back to its
        // timer.
        if (notifications_->get() < 0)
            return;
        // An empty folder, as from a session file path with no parent part, is never watched.
        // IN_ONLYDIR refuses a path that is not a folder, and IN_MASK_ADD adds to any watch the
        // descriptor already has on it.
        for (auto& watch : watches_)
            if (watch.descriptor < 0 && !watch.folder.empty())
                watch.descriptor = ::inotify_add_watch(notifications_->get(), watch.folder.c_str(),
                                                       watch.mask | IN_ONLYDIR | IN_MASK_ADD);
    }

    // Runs on the watch thread until the eventfd fires or poll fails with other than an interrupt.
    // After every wake, including timeouts and interrupts, it re-arms missing watches, reads the
    // state afresh and calls onChange only when it differs from the last one passed.
    void follow(ChangeHandler onChange, DesktopSessionState last)
    {
        const int notifications = notifications_->get();
        for (;;) {
            pollfd descriptors[] = {{stop_->get(), POLLIN, 0}, {notifications, POLLIN, 0}};
            // With every folder watched, each change is notified: no need to
            // look again on a timer.
            const bool allWatched = notifications >= 0 && std::all_of(watches_.begin(), watches_.end(), [](Watch const& watch) {
                return watch.descriptor >= 0 || watch.folder.empty();
            });
            // An infinite timeout when every folder is watched; otherwise recheckInterval's count,
            // which poll takes as milliseconds. With no inotify descriptor only the eventfd is
            // polled.
            const int ready = ::poll(descriptors, notifications >= 0 ? 2 : 1,
                                     allWatched ? -1 : static_cast<int>(settings_.recheckInterval.count()));
            if (ready < 0 && errno != EINTR)
                return;
            // The stop request is checked before any pending notifications, so stopping wins.
            if (descriptors[0].revents != 0)
                return;
            if (descriptors[1].revents & POLLIN)
                drain(notifications, watches_);
            armWatches();

            auto now = state();
            if (now != last) {
                last = now;
                onChange(now);
            }
        }
    }

    // Reads every pending notification; a watch whose folder went away is
    // armed again on the next round.
    static void drain(int notifications, std::span<Watch> watches)
    {
        // The descriptor is non-blocking, so the loop ends when read returns -1 with nothing left.
        // Each record is a header plus len bytes of name, and the buffer is aligned so each header
        // can be read in place.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const auto got = ::read(notifications, buffer, sizeof buffer);
            if (got <= 0)
                return;
            for (ssize_t offset = 0; offset < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                // IN_IGNORED arrives when a watch is removed, as when its folder is deleted;
                // clearing the descriptor lets armWatches try again.
                if (event->mask & IN_IGNORED)
                    for (auto& watch : watches)
                        if (watch.descriptor == event->wd)
                            watch.descriptor = -1;
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    // Fixed at construction; the watch thread reads it without locking.
    const DesktopSessionSettings settings_;
    // Eventfd written by stopWatching to end the thread.
    std::unique_ptr<Descriptor> stop_;
    std::unique_ptr<Descriptor> notifications_;
    // The session file's folder, then the X socket folder; both are set up in watch().
    std::array<Watch, 2> watches_;
    std::thread thread_;
};

} // namespace

// Only sessionFile and a non-empty DISPLAY come from the system; the socket folder and recheck
// interval keep their defaults.
DesktopSessionSettings DesktopSessionSettings::fromEnvironment()
{
    DesktopSessionSettings settings;
    settings.sessionFile = systemPath(kDesktopSessionFile);
    if (const char* display = std::getenv("DISPLAY"); display && *display)
        settings.display = display;
    return settings;
}

std::unique_ptr<IDesktopSession> createDesktopSession()
{
    return createDesktopSession(DesktopSessionSettings::fromEnvironment());
}

std::unique_ptr<IDesktopSession> createDesktopSession(DesktopSessionSettings settings)
{
    return std::make_unique<LinuxDesktopSession>(std::move(settings));
}

// Returns DISPLAY as given, even if remote; otherwise ":<n>" for the lowest local socket, e.g.
// ":0".
std::optional<std::string> consoleDisplayName(DesktopSessionSettings const& settings)
{
    if (settings.display)
        return settings.display;
    if (const auto number = lowestDisplayNumber(settings.x11SocketFolder))
        return ":" + std::to_string(*number);
    return std::nullopt;
}

// Writes the shape parseSessionFile reads back: without a console user the name is empty and uid
// and gid are left out, which parses as no user. The file is replaced through a .tmp file with
// mode 0644 and flushed to disk.
std::error_code writeDesktopSessionFile(std::filesystem::path const& file, DesktopSessionState const& state)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("name");
    writer.String(state.consoleUser ? state.consoleUser->name.c_str() : "");
    if (state.consoleUser) {
        writer.Key("uid");
        writer.Uint(state.consoleUser->uid);
        writer.Key("gid");
        writer.Uint(state.consoleUser->gid);
    }
    writer.Key("locked");
    writer.Bool(state.locked);
    writer.Key("atLoginWindow");
    writer.Bool(state.atLoginWindow);
    writer.EndObject();
    return replaceFile(file, std::string_view(buffer.GetString(), buffer.GetSize()), 0644, ".tmp", FlushToDisk::Yes);
}

} // namespace osapi
