// Local socket client and server: the bytes on the wire, texts that wait for
// a server, frames in pieces and out of bounds, the name of a server that is
// gone or still there, and several clients at once.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include <QObject>

#include "backend/recording.h"
#include "fixtures/descriptors.h"
#include "fixtures/unix_socket.h"
#include "localsocket/local_socket.h"
#include "localsocket/local_socket_server.h"
#include "sockets_fixture.h"

using namespace std::chrono_literals;

namespace {

// Each test gets a fresh 0700 folder from `folder`, and `path` inside it is where servers listen.
// The helpers below build clients and servers on the shared Qt thread and pipe what they receive
// into a `backend::Recording`, which the test body then waits on.
class LocalSocketTest : public SocketsTest {
protected:
    // A client that tries again every 50 ms and records what it receives.
    ILocalSocket::Ptr client(backend::Recording<std::string>& received)
    {
        // The handler captures `received` by reference, so the recording must outlive the socket;
        // every test declares its recording before the socket for that reason.
        auto socket = makeLocalSocket(qtThread(), 50ms);
        socket->setMessageHandler([&received](std::string text) { received.add(std::move(text)); });
        return socket;
    }

    // A server that records what it receives. The Qt thread is held until
    // its handler is set: a client that waits for the server may connect the
    // moment it listens.
    ILocalSocketServer::Ptr server(backend::Recording<std::string>& received, std::filesystem::path const& at,
                                   std::optional<localsocket::Limits> limits = std::nullopt)
    {
        // The promise is released only after the handler is set, so a frame that comes in as soon
        // as the server listens still finds a handler.
        std::promise<void> release;
        holdQtThread(release.get_future().share());
        auto socket = limits ? makeLocalSocketServer(qtThread(), at.string(), *limits)
                             : platform->createLocalSocketServer(at.string());
        socket->setMessageHandler([&received](std::string text) { received.add(std::move(text)); });
        release.set_value();
        return socket;
    }

    // Keeps the Qt thread busy until `release` is ready.
    void holdQtThread(std::shared_future<void> release)
    {
        // `holding` makes this method return only once the Qt thread is really inside the lambda,
        // so anything queued for that thread after the return runs only after `release` becomes
        // ready.
        std::promise<void> holding;
        QMetaObject::invokeMethod(
            qtThread(),
            [&holding, release] {
                holding.set_value();
                release.wait();
            },
            Qt::QueuedConnection);
        holding.get_future().wait();
    }

    // Waits until the Qt thread has logged `count` lines holding `text`.
    bool waitForLog(std::string const& category, QtMsgType type, std::string const& text, std::size_t count = 1)
    {
        // `qtLog.count` is compared with `>=`, so lines logged before the call count too; tests
        // that need only new lines clear the log first.
        return waitUntil([&] { return qtLog.count(category, type, text) >= count; });
    }

    fixtures::TempDir folder; // 0700
    std::filesystem::path const path = folder / "helmora.sock";
};

} // namespace

TEST_F(LocalSocketTest, TheClientWritesAndReadsExactFrames)
{
    fixtures::UnixSocket const listening = fixtures::UnixSocket::listenAt(path);
    ASSERT_TRUE(listening.valid());
    backend::Recording<std::string> received;
    auto const socket = client(received);
    EXPECT_EQ(dynamic_cast<QObject*>(socket.get())->thread(), qtThread());
    socket->connectSocket(path.string());
    // Each character becomes two bytes on the wire, so kMaxFrameBytes / 2 + 1 characters need
    // kMaxFrameBytes + 2 bytes, two more than a frame may hold; nothing of it reaches the peer.
    socket->writeData(std::string(localsocket::kMaxFrameBytes / 2 + 1, 'x')); // too long: dropped
    socket->writeData("H\xC3\xA9");
    socket->writeData("");

    fixtures::UnixSocket const peer = listening.accept();
    ASSERT_TRUE(peer.valid());
    // The first four bytes are the big-endian byte count, 4, for a text of two 2-byte units; the
    // dropped long text left nothing in front of it.
    EXPECT_EQ(peer.read(8), std::string("\0\0\0\x04\0H\0\xE9", 8));
    // An empty text still goes out as a frame whose count is zero.
    EXPECT_EQ(peer.read(4), std::string("\0\0\0\0", 4));
    EXPECT_TRUE(qtLog.has("LocalSocket", QtCriticalMsg, "LocalSocket message too long for a frame, dropped:"));

    // One frame in two writes, then three frames in one.
    std::string const split = fixtures::textFrame("split");
    // Five bytes split the frame inside its payload, after the 4-byte count, and the pause lets
    // the client see the first part alone.
    ASSERT_TRUE(peer.write(split.substr(0, 5)));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(peer.write(split.substr(5)));
    ASSERT_TRUE(peer.write(fixtures::textFrame("one") + fixtures::textFrame("") + "\xFF\xFF\xFF\xFF" +
                           fixtures::textFrame("two")));
    // The empty frame and the all-ones count word deliver nothing to the handler, yet the frame
    // after them is still read, as the expected list shows.
    ASSERT_TRUE(received.waitForCount(3));
    // The pause gives any extra message time to arrive before the list is checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(received.all(), (std::vector<std::string>{"split", "one", "two"}));
}

TEST_F(LocalSocketTest, TheServerReadsFramesInPiecesAndWritesExactFrames)
{
    backend::Recording<std::string> received;
    // `server` returns a server that is already starting, and `connectWhenListening` tries again
    // until it listens.
    auto const listening = server(received, path);
    fixtures::UnixSocket const peer = fixtures::UnixSocket::connectWhenListening(path);
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(waitForLog("LocalSocketServer", QtInfoMsg, "New LocalSocket connection."));

    std::string const stream = fixtures::textFrame("first") + fixtures::textFrame("second");
    for (char const byte : stream) {
        // One byte per write makes the server piece both the length and the payload together. It
        // sleeps only until the first text arrives, so the second frame comes in faster.
        ASSERT_TRUE(peer.write(std::string(1, byte)));
        if (received.size() == 0)
            std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(received.waitForCount(2));
    EXPECT_EQ(received.all(), (std::vector<std::string>{"first", "second"}));

    listening->writeData("\xE2\x82\xAC!");
    // Three UTF-8 bytes plus '!' become two UTF-16 units, hence the count 4 followed by four
    // payload bytes.
    EXPECT_EQ(peer.read(8), std::string("\0\0\0\x04\x20\xAC\0!", 8));
}

TEST_F(LocalSocketTest, AnOversizedFrameDropsTheConnectionAtEitherEnd)
{
    std::string const tooLong("\x01\x00\x00\x02", 4); // 16 MiB + 2 bytes announced
    backend::Recording<std::string> received;

    // At the server: the client is dropped, the server serves the next one.
    {
        // The block scope ends this server and its peers before the client half reuses `received`.
        auto const listening = server(received, path);
        fixtures::UnixSocket const peer = fixtures::UnixSocket::connectWhenListening(path);
        // "fine" is delivered, and the announced length then closes this connection; "rest" is
        // never read as a frame.
        ASSERT_TRUE(peer.write(fixtures::textFrame("fine") + tooLong + "rest"));
        EXPECT_TRUE(peer.closedByPeer());
        EXPECT_TRUE(waitForLog("LocalSocketServer", QtCriticalMsg, "malformed frame"));
        // A plain `connectTo` is enough here because the server is already known to be listening.
        fixtures::UnixSocket const next = fixtures::UnixSocket::connectTo(path);
        ASSERT_TRUE(next.write(fixtures::textFrame("next")));
        ASSERT_TRUE(received.waitForCount(2));
        EXPECT_EQ(received.all(), (std::vector<std::string>{"fine", "next"}));
    }

    // At the client: it drops the connection and comes back.
    std::filesystem::path const other = folder / "other.sock";
    fixtures::UnixSocket const listening = fixtures::UnixSocket::listenAt(other);
    // The same `received` already holds "fine" and "next", so the check below looks for "again"
    // and not at a count.
    auto const socket = client(received);
    socket->connectSocket(other.string());
    fixtures::UnixSocket const first = listening.accept();
    ASSERT_TRUE(first.write(tooLong));
    // The client closes the socket it was sent the oversized length on, and `second` proves it
    // reconnects on its own.
    EXPECT_TRUE(first.closedByPeer());
    EXPECT_TRUE(waitForLog("LocalSocket", QtCriticalMsg, "malformed frame"));
    fixtures::UnixSocket const second = listening.accept();
    ASSERT_TRUE(second.valid());
    ASSERT_TRUE(second.write(fixtures::textFrame("again")));
    EXPECT_TRUE(received.waitFor([](std::string const& text) { return text == "again"; }));
}

TEST_F(LocalSocketTest, TextsWrittenBeforeTheServerExistsArriveInOrderOnceItListens)
{
    backend::Recording<std::string> atClient;
    auto const socket = client(atClient);
    socket->connectSocket(path.string());
    std::vector<std::string> written;
    // 200 texts go to a path where nothing listens yet, so all of them must be held in the order
    // they were written.
    for (int i = 0; i < 200; ++i) {
        written.push_back("text " + std::to_string(i));
        socket->writeData(written.back());
    }
    // With a 50 ms retry, 200 ms means about four failed attempts.
    std::this_thread::sleep_for(200ms); // several failed attempts

    backend::Recording<std::string> atServer;
    auto const listening = server(atServer, path);
    ASSERT_TRUE(atServer.waitForCount(written.size()));
    // Writes after the connection come behind the held ones.
    socket->writeData("after");
    ASSERT_TRUE(atServer.waitForCount(written.size() + 1));
    written.push_back("after");
    EXPECT_EQ(atServer.all(), written);
    // Several failed attempts still give exactly one anomaly line.
    EXPECT_EQ(qtLog.count("LocalSocket", QtInfoMsg, "LocalSocket anomaly occurred: "), 1u);
}

TEST_F(LocalSocketTest, TextsHeldForAServerAreBoundedAndTheOldestGo)
{
    backend::Recording<std::string> atClient;
    auto const socket = client(atClient);
    socket->connectSocket(path.string());
    // Five more than the limit, so texts "0" to "4" are the oldest and the ones that must go.
    std::size_t const total = localsocket::kMaxPendingMessages + 5;
    for (std::size_t i = 0; i < total; ++i)
        socket->writeData(std::to_string(i));
    ASSERT_TRUE(waitForLog("LocalSocket", QtWarningMsg, "dropping the oldest messages"));

    backend::Recording<std::string> atServer;
    auto const listening = server(atServer, path);
    // Thousands of texts may go through here, so the wait is longer than the default.
    ASSERT_TRUE(atServer.waitForCount(localsocket::kMaxPendingMessages, 20s));
    auto const all = atServer.all();
    EXPECT_EQ(all.front(), "5");
    EXPECT_EQ(all.back(), std::to_string(total - 1));
    // The warning is logged once, not once per dropped text.
    EXPECT_EQ(qtLog.count("LocalSocket", QtWarningMsg, "dropping the oldest messages"), 1u);
}

TEST_F(LocalSocketTest, ASocketFileLeftBehindIsReplacedButALiveServerIsNotDisplaced)
{
    {
        // Closed without removing its file.
        fixtures::UnixSocket const leftBehind = fixtures::UnixSocket::listenAt(path);
    }
    // The listening socket is closed, but its file stays on disk.
    ASSERT_TRUE(std::filesystem::is_socket(path));
    backend::Recording<std::string> atFirst;
    auto const first = server(atFirst, path);
    ASSERT_TRUE(waitForLog("LocalSocketServer", QtInfoMsg,
                           "Successfully removed used LocalSocket server, LocalSocket server is listening"));
    // The file the server creates is readable and writable by owner and group.
    EXPECT_EQ(fixtures::fileMode(path), 0660u);

    backend::Recording<std::string> atSecond;
    // The second server uses the same path while the first still answers on it; it must not remove
    // the file or take over the path.
    auto const second = server(atSecond, path);
    ASSERT_TRUE(waitForLog("LocalSocketServer", QtCriticalMsg, "a running server answers"));

    // Clients still reach the first server.
    backend::Recording<std::string> atClient;
    auto const socket = client(atClient);
    socket->connectSocket(path.string());
    socket->writeData("hello");
    ASSERT_TRUE(atFirst.waitForCount(1));
    first->writeData("from the first");
    // The second server has no client, so this text goes nowhere.
    second->writeData("from the second");
    ASSERT_TRUE(atClient.waitForCount(1));
    // The pause lets a text from the second server arrive if one were going to, before the list is
    // checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(atClient.all(), std::vector<std::string>{"from the first"});
    EXPECT_EQ(atSecond.size(), 0u);
}

TEST_F(LocalSocketTest, AServerWhoseFolderOthersMayWriteToDoesNotListen)
{
    // One folder per case, named after it, with the permissions it gets and whether a server must
    // still listen there.
    struct Case {
        char const* name;
        std::filesystem::perms permissions;
        bool listens;
    };
    using std::filesystem::perms;
    // The sticky bit makes a folder that others may write to acceptable; without it the server
    // refuses.
    Case const cases[] = {
        {"writable by others", perms::all, false},
        {"writable by others but sticky", perms::all | perms::sticky_bit, true},
        {"private", perms::owner_all, true},
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        // Clearing the log keeps `waitForLog` from matching a line from an earlier case.
        qtLog.clear();
        std::filesystem::path const sub = folder / test.name;
        std::filesystem::create_directory(sub);
        std::filesystem::permissions(sub, test.permissions);
        backend::Recording<std::string> received;
        auto const listening = server(received, sub / "s");
        if (test.listens) {
            EXPECT_TRUE(fixtures::UnixSocket::connectWhenListening(sub / "s").valid());
        } else {
            ASSERT_TRUE(waitForLog("LocalSocketServer", QtCriticalMsg, "others may write to the folder"));
            // The refused server never creates its socket file.
            EXPECT_FALSE(std::filesystem::exists(sub / "s"));
        }
    }
}

TEST_F(LocalSocketTest, OneServerTwoClientsBroadcastAndOneHandlerForAll)
{
    backend::Recording<std::string> atServer;
    auto const listening = server(atServer, path);
    backend::Recording<std::string> atFirst;
    backend::Recording<std::string> atSecond;
    auto first = client(atFirst);
    auto second = client(atSecond);
    first->connectSocket(path.string());
    second->connectSocket(path.string());
    first->writeData("from the first");
    second->writeData("from the second");
    ASSERT_TRUE(atServer.waitForCount(2));
    auto texts = atServer.all();
    // The two clients write at the same time, so the order they arrive in is not fixed; sorting
    // makes the check independent of it.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"from the first", "from the second"}));

    listening->writeData("to everybody");
    EXPECT_TRUE(atFirst.waitForCount(1));
    EXPECT_TRUE(atSecond.waitForCount(1));

    // A client that goes is forgotten: later writes reach the other one only.
    second.reset();
    ASSERT_TRUE(waitForLog("LocalSocketServer", QtInfoMsg, "LocalSocket disconnected."));
    listening->writeData("to who is left");
    EXPECT_TRUE(atFirst.waitForCount(2));
    EXPECT_EQ(atFirst.all().back(), "to who is left");
    // A broadcast to the remaining client must not try the gone one and log a failed write.
    EXPECT_FALSE(qtLog.has("LocalSocketServer", QtCriticalMsg, "LocalSocket write failed"));
    EXPECT_FALSE(qtLog.has("LocalSocketServer", QtWarningMsg, "Could not remove"));
}

TEST_F(LocalSocketTest, AfterDisconnectTheClientComesBackByItself)
{
    backend::Recording<std::string> atServer;
    auto const listening = server(atServer, path);
    backend::Recording<std::string> atClient;
    auto const socket = client(atClient);
    socket->connectSocket(path.string());
    ASSERT_TRUE(waitForLog("LocalSocketServer", QtInfoMsg, "New LocalSocket connection."));
    // The socket reconnects on its own after an explicit disconnect, as the second "New" line
    // below shows.
    socket->disconnectSocket();
    ASSERT_TRUE(waitForLog("LocalSocketServer", QtInfoMsg, "LocalSocket disconnected."));
    // A count of 2 means the first connection and the new one.
    EXPECT_TRUE(waitForLog("LocalSocketServer", QtInfoMsg, "New LocalSocket connection.", 2));
    socket->writeData("back again");
    EXPECT_TRUE(atServer.waitForCount(1));
}

TEST_F(LocalSocketTest, AServerThatDropsEachConnectionIsTriedWithGrowingPausesAndLoggedOnce)
{
    // A server that takes each connection and closes it at once, as one that
    // refuses this user does; every line the process logs is written meanwhile.
    fixtures::UnixSocket const listening = fixtures::UnixSocket::listenAt(path);
    ASSERT_TRUE(listening.valid());
    std::atomic<bool> serving{true};
    std::atomic<int> accepted{0};
    // The 20 ms accept time-out lets the loop see `serving` turn false, and each accepted peer
    // closes at the end of its loop turn.
    std::thread dropper([&] {
        while (serving)
            if (fixtures::UnixSocket const peer = listening.accept(20ms); peer.valid())
                ++accepted;
    });
    backend::Recording<std::string> received;
    // This test builds its own client, with a 400 ms second argument, in place of the 50 ms one
    // from `client`.
    auto const socket = makeLocalSocket(qtThread(), 400ms);
    socket->connectSocket(path.string());
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until) {
        // A line every millisecond gives about 1500 writes; if each one caused a connection,
        // `accepted` would far exceed the bound below.
        socket->writeData("a log line");
        std::this_thread::sleep_for(1ms);
    }
    serving = false;
    dropper.join();
    // At once, then after 100, 200, 400, 400 ... ms: a handful, not one per line.
    EXPECT_GE(accepted.load(), 2);
    EXPECT_LE(accepted.load(), 9);
    // Each dropped connection after the first is not logged again.
    EXPECT_EQ(qtLog.count("LocalSocket", QtInfoMsg, "Disconnected LocalSocket"), 1u);
    EXPECT_LE(qtLog.count("LocalSocket", QtInfoMsg, "Connected LocalSocket"), 2u);
}

TEST_F(LocalSocketTest, AHandlerThatWasResetIsNeverCalledAgainAndMayResetItself)
{
    fixtures::UnixSocket const listening = fixtures::UnixSocket::listenAt(path);
    auto const socket = makeLocalSocket(qtThread(), 50ms);
    backend::Recording<std::string> received;
    // The lambda captures `socket` and `received` by reference; `socket` is set before any message
    // can arrive.
    socket->setMessageHandler([&](std::string text) {
        received.add(text);
        socket->resetEventHandlers(); // from inside: the rest is dropped
    });
    socket->connectSocket(path.string());
    socket->writeData("hello"); // makes the connection
    fixtures::UnixSocket const peer = listening.accept();
    // Both frames arrive in one write, so "two" is already read when the handler resets itself
    // during "one".
    ASSERT_TRUE(peer.write(fixtures::textFrame("one") + fixtures::textFrame("two")));
    ASSERT_TRUE(received.waitForCount(1));
    ASSERT_TRUE(peer.write(fixtures::textFrame("three")));
    // The pause gives "two" and "three" time to reach a handler if one were still set.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(received.all(), std::vector<std::string>{"one"});
}

TEST_F(LocalSocketTest, AFrameThatStopsHalfWayDropsTheConnectionAtEitherEnd)
{
    localsocket::Limits limits;
    // 2 s is the time a frame may stay incomplete; the loop below takes longer than that but keeps
    // adding bytes.
    limits.stalledFrameTimeout = 2s;
    backend::Recording<std::string> received;

    // At the server: bytes that keep coming are no stall, bytes that stop are.
    {
        auto const listening = server(received, path, limits);
        fixtures::UnixSocket const peer = fixtures::UnixSocket::connectWhenListening(path);
        ASSERT_TRUE(peer.valid());
        // The 12-byte frame ("slow" as 8 payload bytes plus its 4-byte count) is sent one byte
        // every 200 ms, about 2.4 s in all, with no gap near 2 s.
        for (char const byte : fixtures::textFrame("slow")) {
            ASSERT_TRUE(peer.write(std::string(1, byte)));
            std::this_thread::sleep_for(200ms);
        }
        ASSERT_TRUE(received.waitForCount(1));
        // Nine bytes are the 4-byte count plus 5 of the 14 payload bytes; then nothing more comes.
        ASSERT_TRUE(peer.write(fixtures::textFrame("stopped").substr(0, 9)));
        EXPECT_TRUE(peer.closedByPeer());
        EXPECT_TRUE(waitForLog("LocalSocketServer", QtWarningMsg, "frame incomplete for too long"));
        EXPECT_EQ(received.all(), std::vector<std::string>{"slow"});
    }

    // At the client: it drops the connection and comes back.
    std::filesystem::path const other = folder / "other.sock";
    fixtures::UnixSocket const listening = fixtures::UnixSocket::listenAt(other);
    // Passing a third argument of 300 ms makes the client give up on the half frame below far
    // sooner than the server's 2 s.
    auto const socket = makeLocalSocket(qtThread(), 50ms, 300ms);
    socket->connectSocket(other.string());
    fixtures::UnixSocket const first = listening.accept();
    // Six bytes are the count plus 2 of the 8 payload bytes.
    ASSERT_TRUE(first.write(fixtures::textFrame("half").substr(0, 6)));
    EXPECT_TRUE(first.closedByPeer());
    EXPECT_TRUE(waitForLog("LocalSocket", QtCriticalMsg, "incomplete for too long"));
    // A second accept that succeeds shows the client connected again after dropping the stalled
    // one.
    EXPECT_TRUE(listening.accept().valid());
}

TEST_F(LocalSocketTest, EachPeerUserHoldsABoundedNumberOfConnections)
{
    localsocket::Limits limits;
    limits.maxConnectionsPerUser = 2;
    backend::Recording<std::string> received;
    auto const listening = server(received, path, limits);
    std::vector<fixtures::UnixSocket> peers;
    for (int i = 0; i < 2; ++i) {
        peers.push_back(fixtures::UnixSocket::connectWhenListening(path));
        // Writing a frame and waiting for it below proves both connections were taken and not
        // refused.
        ASSERT_TRUE(peers.back().write(fixtures::textFrame("peer " + std::to_string(i))));
    }
    ASSERT_TRUE(received.waitForCount(2));

    // Both connections are over the limit of 2, so the server closes them at once.
    fixtures::UnixSocket const third = fixtures::UnixSocket::connectTo(path);
    fixtures::UnixSocket const fourth = fixtures::UnixSocket::connectTo(path);
    EXPECT_TRUE(third.closedByPeer());
    EXPECT_TRUE(fourth.closedByPeer());
    // Two refusals give one warning, naming this process's effective user.
    EXPECT_EQ(qtLog.count("LocalSocketServer", QtWarningMsg,
                          "LocalSocket connections refused until one closes: user " + std::to_string(::geteuid())),
              1u);

    // Once one has gone, another is taken.
    peers.pop_back();
    ASSERT_TRUE(waitForLog("LocalSocketServer", QtInfoMsg, "LocalSocket disconnected."));
    // One that comes before the server has seen the other go is refused
    // still: it tries again.
    fixtures::UnixSocket again;
    // Each turn checks whether "again" arrived; if the last try was closed by the server or none
    // was made yet, it connects again and resends.
    ASSERT_TRUE(waitUntil([&] {
        auto const texts = received.all();
        if (std::find(texts.begin(), texts.end(), "again") != texts.end())
            return true;
        if (!again.valid() || again.closedByPeer(1ms)) {
            again = fixtures::UnixSocket::connectTo(path);
            again.write(fixtures::textFrame("again"));
        }
        return false;
    }));
}

TEST_F(LocalSocketTest, AfterAFailedAcceptTheServerListensAgain)
{
    backend::Recording<std::string> received;
    auto const listening = server(received, path);
    // The temporary socket is destroyed right after the check, which ends that connection.
    ASSERT_TRUE(fixtures::UnixSocket::connectWhenListening(path).valid());
    // That first connection is over before descriptors run out: only the
    // failed accept may happen without them (the sanitizers' runtime needs
    // one the first time it checks an object's type).
    ASSERT_TRUE(waitForLog("LocalSocketServer", QtInfoMsg, "LocalSocket disconnected."));
    {
        // A client waits to be accepted while the process has no descriptor
        // left: the accept fails, and the network library stops listening.
        std::promise<void> release;
        // While the Qt thread is held, the server cannot accept `waiting`, so it stays in the
        // backlog until descriptors are exhausted.
        holdQtThread(release.get_future().share());
        fixtures::UnixSocket const waiting = fixtures::UnixSocket::connectTo(path);
        ASSERT_TRUE(waiting.valid());
        fixtures::DescriptorsExhausted const exhausted;
        // The server is released only once no descriptor is left, so its accept fails.
        release.set_value();
        ASSERT_TRUE(waitForLog("LocalSocketServer", QtCriticalMsg, "stopped listening after a failed accept"));
        // Leaving the block gives back the descriptors, and only then can listening succeed again.
        std::this_thread::sleep_for(200ms); // attempts to listen fail meanwhile
    }
    ASSERT_TRUE(waitForLog("LocalSocketServer", QtInfoMsg, "LocalSocket server is listening again."));
    fixtures::UnixSocket const peer = fixtures::UnixSocket::connectWhenListening(path);
    ASSERT_TRUE(peer.write(fixtures::textFrame("back")));
    EXPECT_TRUE(received.waitFor([](std::string const& text) { return text == "back"; }));
    // The re-created socket file gets the same 0660 mode as the first one.
    EXPECT_EQ(fixtures::fileMode(path), 0660u);
    // A single failed accept is logged once, however often listening is tried again.
    EXPECT_EQ(qtLog.count("LocalSocketServer", QtCriticalMsg, "stopped listening"), 1u);
}
