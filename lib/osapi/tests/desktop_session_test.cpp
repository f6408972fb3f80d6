/*
 * Tests the desktop session source against a temporary session-file location and a fake X11 socket
 * folder. state() trusts the session JSON only when it is valid and passes ownership, mode, link
 * and size checks; only when the file is absent does it fall back to the owner of the console
 * display's socket. The watch tests collect delivered states through Changes, and read /proc to
 * confirm the watcher thread sleeps on notifications rather than polling. The last test
 * round-trips writeDesktopSessionFile.
 */
#include "osapi/desktop_session.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/console_user.h"
#include "fixtures/temp_dir.h"

using namespace std::chrono_literals;
using osapi::ConsoleUser;
using osapi::DesktopSessionState;

namespace {

// The user this test runs as, as the display source reports it.
ConsoleUser me()
{
    // Without a passwd entry for the uid, the name falls back to the uid's digits, as the display
    // source reports it.
    const passwd* entry = ::getpwuid(::geteuid());
    if (!entry)
        return {std::to_string(::geteuid()), static_cast<std::uint32_t>(::geteuid()),
                static_cast<std::uint32_t>(::getegid())};
    return {entry->pw_name, static_cast<std::uint32_t>(entry->pw_uid), static_cast<std::uint32_t>(entry->pw_gid)};
}

// The user is always set; locked and atLoginWindow default to false, so userState(me()) is a plain
// signed-in, unlocked user.
DesktopSessionState userState(ConsoleUser user, bool locked = false, bool atLoginWindow = false)
{
    return {std::move(user), locked, atLoginWindow};
}

// This process's threads.
std::set<std::string> threads()
{
    // Each entry of /proc/self/task is one thread, named by its thread id; diffing two snapshots
    // finds threads started in between.
    std::set<std::string> ids;
    for (auto const& task : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(task.path().filename().string());
    return ids;
}

// How often the thread `id` of this process went to sleep and was woken.
long wakeups(std::string const& id)
{
    std::ifstream status("/proc/self/task/" + id + "/status");
    // The rfind at position 0 is a prefix test; stol skips the spaces after the colon. It returns
    // -1 when the line is missing.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

// Session changes as a watcher receives them.
class Changes {
public:
    // The handler keeps a pointer to this object, so the object must stay alive as long as the
    // session may call it.
    osapi::IDesktopSession::ChangeHandler handler()
    {
        return [this](DesktopSessionState const& state) {
            std::lock_guard lock(mutex_);
            states_.push_back(state);
            arrived_.notify_all();
        };
    }

    // Waits (at most a few seconds) for the `count`th change.
    std::optional<DesktopSessionState> waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        // Counts are 1-based: waitFor(n) returns the nth state, once at least n have arrived, or
        // nullopt after 5 s.
        if (!arrived_.wait_for(lock, 5s, [&] { return states_.size() >= count; }))
            return std::nullopt;
        return states_[count - 1];
    }

    std::size_t count() const
    {
        std::lock_guard lock(mutex_);
        return states_.size();
    }

private:
    // mutable so that the const count() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<DesktopSessionState> states_;
};

class DesktopSessionTest : public ::testing::Test {
protected:
    // Only the X11 folder is created up front; the run folder appears with the first writeSession,
    // which some tests rely on.
    DesktopSessionTest() { std::filesystem::create_directories(dir / "x11"); }

    osapi::DesktopSessionSettings settings(std::optional<std::string> display = std::nullopt)
    {
        osapi::DesktopSessionSettings settings;
        settings.sessionFile = dir / "run" / "desktop-session.json";
        settings.display = std::move(display);
        settings.x11SocketFolder = dir / "x11";
        settings.recheckInterval = 10s; // changes must come from the notifications
        return settings;
    }

    // Replaces the session file as the display manager's hooks do.
    void writeSession(std::string const& content, std::filesystem::perms mode = std::filesystem::perms(0644))
    {
        // The content is written to a temporary name, given its mode, then renamed over the file.
        // A reader therefore never sees a half-written file or a moment with the wrong mode. The
        // default 0644 is what the checks accept, unlike group- or world-writable modes.
        const auto file = dir / "run" / "desktop-session.json";
        std::filesystem::create_directories(file.parent_path());
        fixtures::writeFile(dir / "run" / "desktop-session.tmp", content);
        std::filesystem::permissions(dir / "run" / "desktop-session.tmp", mode);
        std::filesystem::rename(dir / "run" / "desktop-session.tmp", file);
    }

    // An X server's listening socket "X<number>".
    void makeDisplaySocket(int number)
    {
        // bind alone creates the socket file, owned by this process's user, in the X11 folder;
        // listening is not needed for it to count. The descriptor is kept so the destructor can
        // close it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const auto path = (dir / "x11" / ("X" + std::to_string(number))).string();
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        sockets_.push_back(fd);
    }

    ~DesktopSessionTest() override
    {
        for (int fd : sockets_)
            ::close(fd);
    }

    fixtures::TempDir dir;

private:
    std::vector<int> sockets_;
};

} // namespace

TEST_F(DesktopSessionTest, TheSessionFileIsReadWhenItIsValid)
{
    makeDisplaySocket(5);
    const auto displayOwner = userState(me());
    struct Case {
        const char* content;
        DesktopSessionState expected;
    };
    // A nameless state keeps its flags. A name without both a non-negative uid and a gid, a
    // wrongly typed value, non-objects, non-JSON and an empty file all give the empty state, not
    // the owner of X5.
    const Case cases[] = {
        {R"({"name":"alice","uid":1000,"gid":1001,"locked":true,"atLoginWindow":false})",
         userState({"alice", 1000, 1001}, true)},
        {R"({"name":"alice","uid":1000,"gid":1001})", userState({"alice", 1000, 1001})},
        {R"({"name":"","locked":true})", {std::nullopt, true, false}},
        {R"({"atLoginWindow":true})", {std::nullopt, false, true}},
        // Malformed: nobody, not the display's owner, is at the console.
        {R"({"name":"bob","uid":5})", {}},
        {R"({"name":"bob","uid":-1,"gid":5})", {}},
        {R"({"name":5,"uid":5,"gid":5})", {}},
        {R"({"locked":"yes"})", {}},
        {"[1,2]", {}},
        {"not json", {}},
        {"", {}},
    };
    // One session object serves every case, so the file is read afresh on each state() call.
    const auto session = osapi::createDesktopSession(settings(":5"));
    for (auto const& c : cases) {
        writeSession(c.content);
        EXPECT_EQ(session->state(), c.expected) << c.content;
    }
    // As deep as the size allows: no parse runs out of stack on it.
    writeSession(std::string(60000, '['));
    EXPECT_EQ(session->state(), DesktopSessionState{});
    // Only without the file does the display's owner answer.
    std::filesystem::remove(dir / "run" / "desktop-session.json");
    // Removing the file is the only case here where the owner of :5, this user, is reported.
    EXPECT_EQ(session->state(), displayOwner);
}

// Each case would produce "mallory" if trusted, or this user if treated as missing. Both are
// wrong: the expected result is the empty state.
TEST_F(DesktopSessionTest, AnUntrustworthySessionFileSeatsNobody)
{
    // A display whose owner would answer if the file counted as missing.
    makeDisplaySocket(5);
    const std::string valid = R"({"name":"mallory","uid":0,"gid":0})";
    const auto session = osapi::createDesktopSession(settings(":5"));
    const DesktopSessionState nobody;

    // Rewritten by another user, as a program of the console user's might.
    if (::geteuid() == 0) {
        writeSession(valid);
        const auto other = fixtures::consoleUserForTests().account;
        // Only root can give the file to another account; ownership other than the checker's own
        // makes it untrusted.
        ASSERT_EQ(::chown((dir / "run" / "desktop-session.json").c_str(), other.uid, other.gid), 0);
        EXPECT_EQ(session->state(), nobody);
    }

    // Group-writable (0620) and world-writable (0602, 0666) modes are each enough to refuse the
    // file.
    for (auto mode : {0666, 0620, 0602}) {
        writeSession(valid, std::filesystem::perms(mode));
        EXPECT_EQ(session->state(), nobody) << std::oct << mode;
    }

    // Through a symbolic link.
    std::filesystem::remove(dir / "run" / "desktop-session.json");
    fixtures::writeFile(dir / "elsewhere.json", valid);
    std::filesystem::create_symlink(dir / "elsewhere.json", dir / "run" / "desktop-session.json");
    EXPECT_EQ(session->state(), nobody);

    // Too large.
    writeSession(valid + std::string(64 * 1024, ' '));
    EXPECT_EQ(session->state(), nobody);
}

TEST_F(DesktopSessionTest, WithoutTheFileTheDisplaysOwnerIsAtTheConsole)
{
    makeDisplaySocket(5);
    makeDisplaySocket(12);
    // A regular file named like a socket must never count as a display.
    fixtures::writeFile(dir / "x11" / "X3", ""); // not a socket
    const auto owner = userState(me());
    const DesktopSessionState nobody;
    struct Case {
        std::optional<std::string> display;
        DesktopSessionState expected;
    };
    // ":N", ":N.S", "unix:N" and "unix:N.S" are accepted. Another host, a number without a socket
    // (6), the X3 non-socket, non-digits, an empty screen after the dot, a missing colon and an
    // empty name give nobody. Without a display, the lowest-numbered real socket, X5, is used.
    const Case cases[] = {
        {":5", owner},         {":5.0", owner},         {"unix:5", owner},   {"unix:12.1", owner},
        {std::nullopt, owner}, // the lowest-numbered display's socket: X5
        {"remote:5", nobody},  {":6", nobody},          {":3", nobody},      {":x", nobody},
        {":5.", nobody},       {"5", nobody},           {"", nobody},
    };
    for (auto const& c : cases)
        EXPECT_EQ(osapi::createDesktopSession(settings(c.display))->state(), c.expected) << c.display.value_or("(none)");
}

TEST_F(DesktopSessionTest, TheConsoleDisplayIsDisplayElseTheLowestNumberedLocalOne)
{
    // With no sockets at all there is no console display.
    EXPECT_EQ(osapi::consoleDisplayName(settings(std::nullopt)), std::nullopt);
    makeDisplaySocket(12);
    // Created in reverse order, so ":5" comes from numeric order, not creation order; a given
    // display is returned as passed, screen suffix included.
    makeDisplaySocket(5);
    fixtures::writeFile(dir / "x11" / "X3", ""); // not a socket
    EXPECT_EQ(osapi::consoleDisplayName(settings(std::nullopt)), ":5");
    EXPECT_EQ(osapi::consoleDisplayName(settings(":12.0")), ":12.0");
}

TEST_F(DesktopSessionTest, AWatcherHearsEachChangeOnce)
{
    const auto session = osapi::createDesktopSession(settings());
    Changes changes;
    writeSession(R"({"name":"alice","uid":1000,"gid":1000})");
    session->watch(changes.handler()); // compares against alice from here on

    writeSession(R"({"name":"alice","uid":1000,"gid":1000,"locked":true})");
    EXPECT_EQ(changes.waitFor(1), userState({"alice", 1000, 1000}, true));

    writeSession(R"({"name":"alice","uid":1001,"gid":1000,"locked":true})");
    EXPECT_EQ(changes.waitFor(2), userState({"alice", 1001, 1000}, true));

    // Rewriting the same state is no change; the next real one comes alone.
    writeSession(R"({"locked": true, "name":"alice","uid":1001,"gid":1000})");
    std::filesystem::remove(dir / "run" / "desktop-session.json");
    EXPECT_EQ(changes.waitFor(3), DesktopSessionState{});
    EXPECT_EQ(changes.count(), 3u);

    // An X server that starts is a change too.
    makeDisplaySocket(0);
    EXPECT_EQ(changes.waitFor(4), userState(me()));

    // After stopWatching, a further change within 100 ms delivers nothing.
    session->stopWatching();
    writeSession(R"({"name":"bob","uid":1002,"gid":1002})");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(changes.count(), 4u);
}

TEST_F(DesktopSessionTest, AWatcherWithEveryFolderInPlaceSleepsUntilAChange)
{
    auto quick = settings();
    quick.recheckInterval = 5ms; // would wake it 60 times below if it looked on a timer
    writeSession(R"({"name":"alice","uid":1000,"gid":1000})");
    const auto session = osapi::createDesktopSession(quick);
    Changes changes;
    // Exactly one thread appears with watch; its context switches are then sampled.
    const auto before = threads();
    session->watch(changes.handler());
    std::vector<std::string> started;
    for (auto const& id : threads())
        if (!before.count(id))
            started.push_back(id);
    ASSERT_EQ(started.size(), 1u);

    std::this_thread::sleep_for(20ms); // settled in its wait
    // Over 300 ms, at most two voluntary wakeups are allowed, against roughly 60 if the 5 ms
    // interval drove it.
    const long asleep = wakeups(started.front());
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(wakeups(started.front()) - asleep, 2);

    // The notification path still delivers the change promptly.
    writeSession(R"({"name":"alice","uid":1000,"gid":1000,"locked":true})");
    EXPECT_EQ(changes.waitFor(1), userState({"alice", 1000, 1000}, true));
}

TEST_F(DesktopSessionTest, AFolderThatAppearsLaterIsWatchedToo)
{
    auto fast = settings();
    // The session file's folder does not exist when watching starts. With a 20 ms recheck and a
    // 100 ms pause after the folder appears, the watcher has had several rechecks before the file
    // is written.
    fast.sessionFile = dir / "late" / "run" / "desktop-session.json";
    fast.recheckInterval = 20ms;
    const auto session = osapi::createDesktopSession(fast);
    Changes changes;
    session->watch(changes.handler());

    std::filesystem::create_directories(dir / "late" / "run");
    std::this_thread::sleep_for(100ms); // the folder is now watched
    fixtures::writeFile(dir / "late" / "run" / "desktop-session.json", R"({"name":"carol","uid":1003,"gid":1003})");
    // Set to 0644 because the file is written in place here, not through writeSession, and its
    // mode must pass the checks.
    std::filesystem::permissions(dir / "late" / "run" / "desktop-session.json", std::filesystem::perms(0644));
    EXPECT_EQ(changes.waitFor(1), userState({"carol", 1003, 1003}));
}

TEST_F(DesktopSessionTest, AWrittenSessionFileReadsBackAsWritten)
{
    const auto file = dir / "run" / "desktop-session.json";
    std::filesystem::create_directories(file.parent_path());
    const auto session = osapi::createDesktopSession(settings());
    const DesktopSessionState states[] = {
        userState({"alice", 1000, 1001}, true),
        userState({"zoë", 1002, 1002}, false, true),
        {std::nullopt, true, false},
    };
    for (auto const& state : states) {
        // A false error code means success. Each state, including a non-ASCII name and a lock with
        // no user, reads back equal, with mode 0644.
        ASSERT_FALSE(osapi::writeDesktopSessionFile(file, state));
        EXPECT_EQ(session->state(), state);
        EXPECT_EQ(fixtures::fileMode(file), 0644u);
    }
    // Nothing is written through a link at the file's name.
    std::filesystem::remove(file);
    fixtures::writeFile(dir / "elsewhere.json", "untouched");
    std::filesystem::create_symlink(dir / "elsewhere.json", file);
    // The write succeeds, leaves the link's target untouched, and reads back as states[0]. Since a
    // linked file reads as nobody, the name now holds a regular file.
    ASSERT_FALSE(osapi::writeDesktopSessionFile(file, states[0]));
    EXPECT_EQ(fixtures::readFile(dir / "elsewhere.json"), "untouched");
    EXPECT_EQ(session->state(), states[0]);

    // A missing parent folder is an error; it is not created.
    EXPECT_TRUE(osapi::writeDesktopSessionFile(dir / "missing" / "desktop-session.json", states[0]));
}
