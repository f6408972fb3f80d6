#pragma once
// Who is at the machine's console, and whether that session is locked or
// showing the login window.
//
// The state comes from the first of these sources that answers:
//
//  1. The session file, systemPath(kDesktopSessionFile), which the display
//     manager's session hooks keep up to date (replacing it atomically):
//
//       {"name": "alice", "uid": 1000, "gid": 1000, "locked": false, "atLoginWindow": false}
//
//     An absent or empty "name" means nobody is logged in at the console;
//     "locked" and "atLoginWindow" default to false. The file is believed only
//     when it is a regular file (never followed through a symbolic link) of at
//     most 64 KiB, owned by root or by this process's user, and writable by
//     nobody else. A file that fails these checks or is not valid JSON of that
//     shape means that nobody is at the console (its writer could otherwise
//     seat anyone); only a missing file lets the next source answer.
//  2. The owner of the local X display: the one DISPLAY names (":0",
//     "unix:0.1"), or, without DISPLAY, the lowest-numbered display, found as
//     its socket "X<n>" in "/tmp/.X11-unix". Its user name and group come
//     from the user database (the uid in decimal and the socket's group when
//     the user has no entry). The display tells nothing about locking, so
//     "locked" and "atLoginWindow" are false. The owner is reported as it is,
//     root included.
//  3. Nobody.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace osapi {

// The session file's absolute system path (mapped through systemPath()).
inline constexpr const char* kDesktopSessionFile = "/var/run/helmora/desktop-session.json";

struct ConsoleUser {
    std::string name; // UTF-8
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;

    bool operator==(ConsoleUser const&) const = default;
};

struct DesktopSessionState {
    std::optional<ConsoleUser> consoleUser; // empty: nobody is logged in at the console
    bool locked = false;
    bool atLoginWindow = false;

    bool operator==(DesktopSessionState const&) const = default;
};

class IDesktopSession {
public:
    using ChangeHandler = std::function<void(DesktopSessionState const& state)>;

    virtual ~IDesktopSession() = default;

    // Reads the state now.
    virtual DesktopSessionState state() const = 0;

    // Starts following the state: `onChange` receives every new state that
    // differs from the one before (the first comparison is against the state
    // when watch() was called). It is called on a thread of the source's own,
    // one call at a time; an owner that needs the change on its main thread
    // hands it over from there. A second watch() replaces the handler.
    virtual void watch(ChangeHandler onChange) = 0;

    // Stops following. Once this returns, no handler call runs or follows.
    // The destructor stops too.
    virtual void stopWatching() = 0;
};

// Where the machine's source looks; tests point it at their own folders.
struct DesktopSessionSettings {
    std::filesystem::path sessionFile;    // systemPath(kDesktopSessionFile)
    std::optional<std::string> display;   // the DISPLAY variable when the source is made
    std::filesystem::path x11SocketFolder = "/tmp/.X11-unix";
    // While a folder does not exist yet to be watched, the state is read
    // again this often besides the file-system notifications.
    std::chrono::milliseconds recheckInterval{2000};

    static DesktopSessionSettings fromEnvironment();
};

// The machine's source.
std::unique_ptr<IDesktopSession> createDesktopSession();
std::unique_ptr<IDesktopSession> createDesktopSession(DesktopSessionSettings settings);

// The X display of the console: the settings' display (DISPLAY) when set,
// else the lowest-numbered local display (":<n>"); none when there is neither.
std::optional<std::string> consoleDisplayName(DesktopSessionSettings const& settings);

// Writes `state` as the session file `file`, in the form above, replacing it
// atomically (mode 0644, flushed to disk, never through a symbolic link); the
// session hooks and the screen-lock library keep the file this way. The error
// of the failing call, e.g. when this user may not write the file's folder.
std::error_code writeDesktopSessionFile(std::filesystem::path const& file, DesktopSessionState const& state);

} // namespace osapi
