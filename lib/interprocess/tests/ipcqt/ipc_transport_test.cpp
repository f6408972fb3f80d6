// The interprocess endpoint against a bare AF_UNIX peer: the bytes on the
// wire, the handshake, waiting messages, and what the owner is told.
#include <sys/socket.h>
#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fixtures/child_process.h"
#include "fixtures/descriptors.h"
#include "fixtures/unix_socket.h"
#include "inline_task_queue.h"
#include "ipc_fixture.h"
#include "ipcqt/controller.h"
#include "ipcqt/sockets.h"
#include "qtplatform/local_frames.h"

using namespace std::chrono_literals;
using common::ApplicationType;

namespace {

// Adds two helpers to IpcTest: one brings up a listening "Attended" server, and one opens a raw
// socket that has already sent its name frame, so each test starts from the state it checks.
class IpcTransportTest : public IpcTest {
protected:
    // A server endpoint "Attended" that listens.
    std::unique_ptr<ProxyController> listeningServer(RecordingClient& recorder,
                                                     common::util::LocalPeerCheck check = common::util::isTrustedLocalPeer,
                                                     ipcqt::Limits limits = {})
    {
        auto server = endpoint("Attended", recorder, std::move(check), limits);
        server->startServer();
        // runUntil lets the owner's queue run until the first notification arrives, and that
        // notification must be the listening one at this endpoint's socket path.
        EXPECT_TRUE(runUntil([&] { return !recorder.events.empty(); }));
        EXPECT_EQ(recorder.events.front(), "listening " + socketPath("Attended"));
        // Clearing here leaves later expectations to see only what the test itself triggers; the
        // check and limits pass through, so tests can refuse peers or shorten timeouts.
        recorder.events.clear();
        return server;
    }

    // A bare client that has introduced itself as `name`, plus `extra` bytes in the same write.
    fixtures::UnixSocket rawClient(std::string const& name, std::string const& extra = {})
    {
        auto peer = fixtures::UnixSocket::connectTo(socketPath("Attended"));
        EXPECT_TRUE(peer.valid());
        // The name frame and the extra bytes leave in one write, so the server may read a name and
        // messages in the same chunk; tests use this to check that bytes after the name are
        // neither lost nor read too early.
        EXPECT_TRUE(peer.write(fixtures::textFrame(name) + extra));
        return peer;
    }
};

} // namespace

TEST_F(IpcTransportTest, TheServerListensAtTheInstallationsPathForEveryUser)
{
    RecordingClient recorder;
    auto server = listeningServer(recorder);
    // The expected path is built by hand rather than from socketPath: the test root, var/tmp, the
    // endpoint name and the installation id joined by an underscore.
    const auto path = root.path().string() + "/var/tmp/Attended_inst-1";
    EXPECT_EQ(socketPath("Attended"), path);
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // Permission bits 0777 let a process of any user connect; refusing foreign users is left to
    // the peer check tested further down.
    EXPECT_EQ(info.st_mode & 0777, 0777u);
    EXPECT_EQ(recorder.offThread, 0);
}

TEST_F(IpcTransportTest, TheClientIntroducesItselfAndFramesAreUtf16BigEndian)
{
    // The test owns the listening socket here, so the endpoint under test is the client and every
    // byte it writes can be read raw.
    auto listener = fixtures::UnixSocket::listenAt(socketPath("Attended"));
    ASSERT_TRUE(listener.valid());
    RecordingClient recorder;
    auto client = endpoint("AttendedUi", recorder);
    client->connectToService("Attended");
    auto peer = listener.accept();
    ASSERT_TRUE(peer.valid());

    // This is the name frame: a 4-byte big-endian count 0x14, that is 20 bytes, for the ten UTF-16
    // units of "AttendedUi", each a zero byte then the ASCII byte; 24 bytes in all.
    const std::string name("\0\0\0\x14\0A\0t\0t\0e\0n\0d\0e\0d\0U\0i", 24);
    EXPECT_EQ(peer.read(name.size()), name);
    // The client reports itself connected to the server's name only after its own name has gone
    // out.
    ASSERT_TRUE(runUntil([&] { return recorder.has("connected Attended"); }));

    client->send(ApplicationType::Attended, "{\"\xC3\xA9\":1}"); // {"é":1}
    // The UTF-8 é (C3 A9) becomes the single UTF-16 unit 00 E9, so seven characters make a 14-byte
    // payload (0x0e) and an 18-byte frame.
    const std::string message("\0\0\0\x0e\0{\0\"\0\xe9\0\"\0:\0" "1\0}", 18);
    EXPECT_EQ(peer.read(message.size()), message);

    // Answers are messages from the server's role; a null text is an empty one.
    ASSERT_TRUE(peer.write(fixtures::textFrame("{\"a\":2}") + fixtures::frameCount(0xFFFFFFFF)));
    ASSERT_TRUE(runUntil([&] { return recorder.events.size() >= 3; }));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"connected Attended", "message 1 {\"a\":2}", "message 1 "}));
    EXPECT_EQ(recorder.offThread, 0);
}

TEST_F(IpcTransportTest, FramesAreDeliveredWholeInOrderHoweverTheBytesArrive)
{
    RecordingClient recorder;
    auto server = listeningServer(recorder);
    // The name and a first message in one write.
    auto peer = rawClient("AttendedUi", fixtures::textFrame("first"));
    // The two events are the connection and "first", which shows that bytes behind the name in the
    // same write are kept.
    ASSERT_TRUE(runUntil([&] { return recorder.events.size() >= 2; }));

    // One frame in three pieces, then two frames in one write.
    const auto split = fixtures::textFrame("split across writes");
    // At these cut points, the first write holds half the 4-byte count. The second holds the rest
    // of the count and seven payload bytes, ending inside a UTF-16 unit. The reader must wait
    // across both cuts for a whole frame.
    ASSERT_TRUE(peer.write(split.substr(0, 2)));
    // The pauses make the pieces arrive as separate reads instead of being merged in the socket.
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(peer.write(split.substr(2, 9)));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(peer.write(split.substr(11)));
    ASSERT_TRUE(peer.write(fixtures::textFrame("second") + fixtures::textFrame("third")));
    ASSERT_TRUE(runUntil([&] { return recorder.events.size() >= 5; }));
    // Running on a little longer lets any extra or repeated delivery show up in the exact
    // comparison below.
    runFor(100ms);

    // The sender is shown as 2, the number of the AttendedUi role the peer named.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"connected AttendedUi", "message 2 first",
                                                         "message 2 split across writes", "message 2 second",
                                                         "message 2 third"}));
}

TEST_F(IpcTransportTest, AMessageGoesOutFromTheSendersThreadWhileTheQtThreadIsBusy)
{
    RecordingClient recorder;
    auto server = listeningServer(recorder);
    auto peer = rawClient("AttendedUi");
    ASSERT_TRUE(runUntil([&] { return recorder.has("connected AttendedUi"); }));
    // The announcement comes after what waited was written; the session
    // opens to senders on the same turn of the Qt thread.
    std::promise<void> release;
    // While the shared future blocks the Qt thread, only the sending thread can write, so the
    // frame arriving shows that send writes the bytes itself when the socket takes them.
    holdQtThread(release.get_future().share());
    server->send(ApplicationType::AttendedUi, "{\"n\":1}");
    const auto expected = fixtures::textFrame("{\"n\":1}");
    EXPECT_EQ(peer.read(expected.size(), 10s), expected);
    // Releasing the promise lets the held Qt thread go on before teardown.
    release.set_value();
}

TEST_F(IpcTransportTest, MessagesFromManyThreadsKeepEachThreadsOrderAndGoWholeWhateverTheSocketTakes)
{
    RecordingClient recorder;
    auto server = listeningServer(recorder);
    auto peer = rawClient("AttendedUi");
    ASSERT_TRUE(runUntil([&] { return recorder.has("connected AttendedUi"); }));

    // Every fourth message is larger than the socket takes at once: its rest
    // goes through the Qt thread while the other senders go on.
    constexpr int kThreads = 4;
    constexpr int kEach = 40;
    // Each text starts with its thread digit and index, so the reader can tell its sender and
    // place; with kThreads under 10, one character holds the thread. Indices 0, 4, 8 and so on
    // carry a 600 KiB body, about 1.2 MB as UTF-16.
    const auto text = [](int thread, int index) {
        return std::to_string(thread) + "-" + std::to_string(index) + "-" +
               std::string(index % 4 == 0 ? 600 * 1024 : 16, 'x');
    };
    std::vector<std::thread> senders;
    for (int thread = 0; thread < kThreads; ++thread)
        senders.emplace_back([&, thread] {
            for (int index = 0; index < kEach; ++index)
                server->send(ApplicationType::AttendedUi, text(thread, index));
        });

    // Read as the bytes come, through the frames' own reader.
    localsocket::FrameReader reader;
    std::vector<int> next(kThreads, 0);
    std::vector<char> buffer(256 * 1024);
    // The loop drains decoded messages first and reads more bytes only when none is whole. Each
    // message must be the next one expected for its own thread, which checks each thread's order
    // while letting threads interleave.
    for (int received = 0; received < kThreads * kEach;) {
        if (auto message = reader.next()) {
            const int thread = (*message)[0] - '0';
            ASSERT_TRUE(thread >= 0 && thread < kThreads) << message->substr(0, 20);
            ASSERT_TRUE(*message == text(thread, next[thread]))
                << "thread " << thread << ": expected message " << next[thread] << ", got " << message->substr(0, 20);
            ++next[thread];
            ++received;
            continue;
        }
        // No message and no error means the reader needs more bytes; the 30 s wait bounds the time
        // for the large frames.
        ASSERT_EQ(reader.error(), localsocket::FrameReader::Result::Ok) << "after " << received << " frames";
        ASSERT_TRUE(peer.readable(30s)) << "after " << received << " frames";
        const ssize_t got = ::recv(peer.descriptor(), buffer.data(), buffer.size(), 0);
        ASSERT_GT(got, 0) << "after " << received << " frames";
        reader.append(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    for (auto& sender : senders)
        sender.join();
    // After all 160 messages (4 threads × 40), nothing more may arrive and the session must still
    // be open, so no frame was doubled or cut.
    EXPECT_FALSE(peer.readable(200ms)) << "nothing more";
    runFor(100ms);
    EXPECT_FALSE(recorder.has("disconnected AttendedUi"));
}

TEST_F(IpcTransportTest, AQueueThatRunsTasksAtOnceGetsEveryNotificationAndCanAnswerFromIt)
{
    // The owner's queue runs the delivery inside push(), on the Qt thread, in
    // the middle of the transport's own events; the observer answers from
    // inside its notification, as an echo does.
    struct Echo : interprocess::IIpcControllerClient {
        void onIpcServerListening(std::string const& path) override { record("listening " + path); }
        void onIpcClientConnected(std::string const& peer) override { record("connected " + peer); }
        void onIpcClientDisconnected(std::string const& peer) override { record("disconnected " + peer); }
        void onIpcClientMessageReceived(ApplicationType const& from, std::string const& json) override
        {
            record("message " + json);
            controller->send(from, "echo " + json);
        }
        void record(std::string event)
        {
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
        }
        bool has(std::string const& event)
        {
            std::lock_guard lock(mutex);
            return std::find(events.begin(), events.end(), event) != events.end();
        }

        interprocess::IIpcController* controller = nullptr;
        std::mutex mutex;
        std::vector<std::string> events;
    } echo;
    // InlineTaskQueue runs each delivery inside push, so notifications arrive while the transport
    // is still handling its own socket events on the Qt thread.
    auto server = std::make_unique<ProxyController>("Attended", kInstallation, std::make_unique<InlineTaskQueue>(),
                                                    &qtThread.thread);
    // The controller pointer is set before addObserver and startServer, because the echo sends
    // through it from its first message on.
    echo.controller = server.get();
    server->addObserver(&echo);
    server->startServer();
    // fixtures::eventually only polls, which is enough here: with an inline queue there is no
    // owner's queue to drive.
    ASSERT_TRUE(fixtures::eventually([&] { return echo.has("listening " + socketPath("Attended")); }));

    // Both messages arrive with the name in one write. Each echo is sent from inside the
    // notification for its message, and both answers must arrive whole and in order.
    auto peer = rawClient("AttendedUi", fixtures::textFrame("one") + fixtures::textFrame("two"));
    const auto answers = fixtures::textFrame("echo one") + fixtures::textFrame("echo two");
    EXPECT_EQ(peer.read(answers.size()), answers);
    peer.close();
    ASSERT_TRUE(fixtures::eventually([&] { return echo.has("disconnected AttendedUi"); }));
    // The events are read under the echo's mutex, because notifications are recorded on the Qt
    // thread.
    std::lock_guard lock(echo.mutex);
    EXPECT_EQ(echo.events, (std::vector<std::string>{"listening " + socketPath("Attended"), "connected AttendedUi",
                                                     "message one", "message two", "disconnected AttendedUi"}));
}

TEST_F(IpcTransportTest, MessagesWaitInOrderForTheirPeerAndGoBeforeItIsAnnounced)
{
    RecordingClient recorder;
    auto server = listeningServer(recorder);
    // These go out before any AttendedUi peer exists, so they wait for that role.
    for (auto const* text : {"one", "two", "three"})
        server->send(ApplicationType::AttendedUi, text);
    // This one waits for RemoteControl; the AttendedUi peer must not receive it.
    server->send(ApplicationType::RemoteControl, "not for the window");

    auto peer = rawClient("AttendedUi");
    const auto expected = fixtures::textFrame("one") + fixtures::textFrame("two") + fixtures::textFrame("three");
    EXPECT_EQ(peer.read(expected.size()), expected);
    // The bytes are out while the announcement still waits for the owner's queue.
    EXPECT_TRUE(recorder.events.empty());
    ASSERT_TRUE(runUntil([&] { return recorder.has("connected AttendedUi"); }));
    // The waiting messages are written in one go, and a debug line gives their count.
    EXPECT_TRUE(log.has("IpcController.Attended", "debug", "AttendedUi: Send 3 pending messages"));

    // What waits for another peer stays for it.
    EXPECT_EQ(peer.read(1, 200ms), "");
}

TEST_F(IpcTransportTest, WithTraceOnTheTextsOfMessagesAreLoggedAsTheyGoAndCome)
{
    // Trace level turns on logging of message texts for pending, sent and received messages.
    common::ILogManager::getSingletonInstance()->setLevel(common::SinkType::CustomJson, common::LogLevel::trace);
    RecordingClient recorder;
    auto server = listeningServer(recorder);
    // Sent before the peer connects, this message is logged first as pending and later as sent;
    // its non-ASCII letters check that the text reaches the log as given.
    server->send(ApplicationType::AttendedUi, "{\"waiting\":\"gr\xC3\xBC\xC3\x9F\"}"); // grüß
    auto peer = rawClient("AttendedUi", fixtures::textFrame("{\"from\":\"window\"}"));
    ASSERT_TRUE(runUntil([&] { return recorder.has("message 2 {\"from\":\"window\"}"); }));
    server->send(ApplicationType::AttendedUi, "{\"n\":2}");
    // The log is polled for the second send, which goes out on the session after the waiting
    // message has been written.
    ASSERT_TRUE(fixtures::eventually(
        [&] { return log.has("IpcController.Attended", "trace", "AttendedUi: Send message: {\"n\":2}"); }));

    const std::string waiting = "{\"waiting\":\"gr\xC3\xBC\xC3\x9F\"}";
    EXPECT_TRUE(log.has("IpcController.Attended", "trace", "AttendedUi: Pending message: " + waiting));
    EXPECT_TRUE(log.has("IpcController.Attended", "trace", "AttendedUi: Send message: " + waiting));
    EXPECT_TRUE(log.has("IpcController.Attended", "trace", "AttendedUi: Received: {\"from\":\"window\"}"));
}

TEST_F(IpcTransportTest, WaitingMessagesAreBoundedTheOldestGo)
{
    RecordingClient recorder;
    auto server = listeningServer(recorder);
    // Sending two more than the bound drops the two oldest, "0" and "1", so the first frame the
    // peer reads is "2".
    const auto total = ipcqt::kMaxPendingMessages + 2;
    for (std::size_t i = 0; i < total; ++i)
        server->send(ApplicationType::AttendedUi, std::to_string(i));

    auto peer = rawClient("AttendedUi");
    const auto first = fixtures::textFrame("2");
    EXPECT_EQ(peer.read(first.size()), first);
    ASSERT_TRUE(runUntil([&] { return recorder.has("connected AttendedUi"); }));
    // The warning appears once for the overflow, not once per dropped message.
    EXPECT_EQ(log.count("IpcController.Attended", "warning", "AttendedUi: Too many pending messages"), 1u);
}

TEST_F(IpcTransportTest, APeerGoneBeforeItsWaitingMessagesGoOutIsAnnouncedBeforeItsLoss)
{
    // The server looks at the connection only once the client has sent its
    // name and closed, so writing the waiting message finds the peer gone.
    std::atomic<bool> clientGone = false;
    RecordingClient recorder;
    // This peer check ignores its argument and blocks until the client has closed, then admits it,
    // so the server handles the connection only after the peer is gone.
    auto server = listeningServer(recorder, [&](int) {
        fixtures::eventually([&] { return clientGone.load(); });
        return true;
    });
    // Queued before the connection, this message is written on admission, into a socket whose peer
    // has already closed.
    server->send(ApplicationType::AttendedUi, "too late");
    rawClient("AttendedUi").close();
    clientGone = true;

    ASSERT_TRUE(runUntil([&] { return recorder.has("disconnected AttendedUi"); }));
    runFor(100ms);
    // The owner still hears of the connection and then of its loss, in that order; the undelivered
    // message is never reported.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"connected AttendedUi", "disconnected AttendedUi"}));
}

TEST_F(IpcTransportTest, AMessageOverTheFrameLimitIsDroppedAndTheNextOneGoes)
{
    RecordingClient recorder;
    auto server = listeningServer(recorder);
    auto peer = rawClient("AttendedUi");
    ASSERT_TRUE(runUntil([&] { return recorder.has("connected AttendedUi"); }));

    // Each ASCII character is two bytes in UTF-16, so kMaxFrameBytes / 2 + 1 characters make a
    // payload two bytes over kMaxFrameBytes; it is dropped with an error log and the session stays
    // up.
    server->send(ApplicationType::AttendedUi, std::string(ipcqt::kMaxFrameBytes / 2 + 1, 'x'));
    server->send(ApplicationType::AttendedUi, "small");
    const auto small = fixtures::textFrame("small");
    // Only the small frame arrives, which shows the oversized one wrote no bytes and the next send
    // still goes.
    EXPECT_EQ(peer.read(small.size()), small);
    EXPECT_TRUE(log.has("IpcController.Attended", "error", "is over the limit"));
}

TEST_F(IpcTransportTest, UnreadableFramesEndTheConnection)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each case follows a valid name. The first is a count two bytes past the limit. The second is
    // a count of 3, which cannot hold whole UTF-16 units.
    const Case cases[] = {
        {"count over the limit", fixtures::frameCount(ipcqt::kMaxFrameBytes + 2)},
        {"odd count", fixtures::frameCount(3) + "abc"},
    };
    RecordingClient recorder;
    auto server = listeningServer(recorder);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder is cleared for each case, because each case connects and loses AttendedUi
        // anew.
        recorder.events.clear();
        auto peer = rawClient("AttendedUi");
        ASSERT_TRUE(runUntil([&] { return recorder.has("connected AttendedUi"); }));
        ASSERT_TRUE(peer.write(c.bytes));
        EXPECT_TRUE(peer.closedByPeer());
        ASSERT_TRUE(runUntil([&] { return recorder.has("disconnected AttendedUi"); }));
        runFor(100ms);
        // Exactly one disconnect per case: the error closes the connection without a second
        // report.
        EXPECT_EQ(recorder.count("disconnected AttendedUi"), 1u);
    }
    // A name frame over the limit never becomes a session, and a connection
    // that closes before its name is forgotten without a word.
    recorder.events.clear();
    auto peer = fixtures::UnixSocket::connectTo(socketPath("Attended"));
    // Before any name, an oversized count closes the socket and produces no notification.
    ASSERT_TRUE(peer.write(fixtures::frameCount(ipcqt::kMaxFrameBytes + 2)));
    EXPECT_TRUE(peer.closedByPeer());
    auto silent = fixtures::UnixSocket::connectTo(socketPath("Attended"));
    // Six bytes are the count and one UTF-16 unit of the name, so this connection closes mid-name
    // and must leave no event.
    ASSERT_TRUE(silent.write(fixtures::textFrame("Attended").substr(0, 6)));
    silent.close();
    runFor(200ms);
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(IpcTransportTest, PeersOfOtherUsersAreRefused)
{
    RecordingClient recorder;
    // This peer check refuses every peer. The connection is closed before anything it sent is
    // read, so no event reaches the owner, only a warning in the log.
    auto server = listeningServer(recorder, [](int) { return false; });
    auto peer = fixtures::UnixSocket::connectTo(socketPath("Attended"));
    ASSERT_TRUE(peer.valid());
    // The write's result is not checked, because the server may have closed the socket already.
    peer.write(fixtures::textFrame("AttendedUi") + fixtures::textFrame("hello")); // may meet the close already
    EXPECT_TRUE(peer.closedByPeer());
    runFor(200ms);
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_TRUE(log.has("IpcController.Attended", "warning", "Refused a connection from user"));

    // A client refuses a server of another user before it says its name.
    auto listener = fixtures::UnixSocket::listenAt(socketPath("Unattended"));
    RecordingClient clientRecorder;
    // On the client side the same check refuses the server. The client closes without sending its
    // name and reports only the disconnect from Unattended, with no connected event before it.
    auto client = endpoint("UnattendedUi", clientRecorder, [](int) { return false; });
    client->connectToService("Unattended");
    auto accepted = listener.accept();
    ASSERT_TRUE(accepted.valid());
    EXPECT_TRUE(accepted.closedByPeer());
    ASSERT_TRUE(runUntil([&] { return clientRecorder.has("disconnected Unattended"); }));
    EXPECT_EQ(clientRecorder.events, std::vector<std::string>{"disconnected Unattended"});
}

TEST_F(IpcTransportTest, TheAdmissionDecidesByTheNameAndTheUserBeforeAnythingTheRefusedPeerSentIsRead)
{
    // Asked on the Qt thread.
    std::mutex askedMutex;
    std::vector<std::pair<std::string, std::uint32_t>> asked;
    // The admission receives the peer's name and user id and admits only AttendedUi; every call is
    // recorded, so the order and the user can be checked.
    auto admission = [&](std::string const& name, std::uint32_t user) {
        std::lock_guard lock(askedMutex);
        asked.emplace_back(name, user);
        return name == "AttendedUi";
    };
    RecordingClient recorder;
    // endpoint takes the admission after the peer check and the default limits.
    auto server = endpoint("Attended", recorder, common::util::isTrustedLocalPeer, {}, admission);
    server->startServer();
    ASSERT_TRUE(runUntil([&] { return recorder.has("listening " + socketPath("Attended")); }));

    // The refused peer's message behind its name never reaches the owner.
    auto refused = rawClient("RemoteControl", fixtures::textFrame("from the refused one"));
    EXPECT_TRUE(refused.closedByPeer());
    auto admitted = rawClient("AttendedUi", fixtures::textFrame("from the admitted one"));
    ASSERT_TRUE(runUntil([&] { return recorder.has("message 2 from the admitted one"); }));
    runFor(200ms);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"listening " + socketPath("Attended"), "connected AttendedUi",
                                                         "message 2 from the admitted one"}));
    // The admitted peer must still be open after 100 ms.
    EXPECT_FALSE(admitted.closedByPeer(100ms));
    // This process is both ends of the connection, so the user id given to the admission is its
    // own effective uid.
    EXPECT_TRUE(log.has("IpcController.Attended", "warning", "Refused RemoteControl of user " + std::to_string(::geteuid())));
    std::lock_guard lock(askedMutex);
    // The admission is asked once per peer, in connection order.
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::uint32_t>>{{"RemoteControl", ::geteuid()},
                                                                         {"AttendedUi", ::geteuid()}}));
}

TEST_F(IpcTransportTest, AReviewClosesOnlyThePeersTheAdmissionRefusesNowAsTheUserTheyConnectedAs)
{
    // The rule changes under the server, as the console user does.
    std::atomic<bool> remoteControlAdmitted{true};
    std::mutex askedMutex;
    std::vector<std::pair<std::string, std::uint32_t>> asked;
    auto admission = [&](std::string const& name, std::uint32_t user) {
        std::lock_guard lock(askedMutex);
        asked.emplace_back(name, user);
        // RemoteControl's admission depends on an atomic flag that the test flips after both peers
        // are in.
        return name == "AttendedUi" || (name == "RemoteControl" && remoteControlAdmitted);
    };
    RecordingClient recorder;
    auto server = endpoint("Attended", recorder, common::util::isTrustedLocalPeer, {}, admission);
    server->startServer();
    ASSERT_TRUE(runUntil([&] { return recorder.has("listening " + socketPath("Attended")); }));
    auto kept = rawClient("AttendedUi");
    auto closed = rawClient("RemoteControl");
    ASSERT_TRUE(runUntil([&] { return recorder.has("connected AttendedUi") && recorder.has("connected RemoteControl"); }));
    // An endpoint this one connected to is no peer of its server: never reviewed.
    auto listener = fixtures::UnixSocket::listenAt(socketPath("Unattended"));
    ASSERT_TRUE(listener.valid());
    // The server also connects out to a raw Unattended listener; this outgoing session must not be
    // passed to the admission.
    server->connectToService("Unattended");
    auto outgoing = listener.accept();
    ASSERT_TRUE(outgoing.valid());
    ASSERT_TRUE(runUntil([&] { return recorder.has("connected Unattended"); }));

    // With the rule unchanged, reviewAdmissions closes nothing.
    server->reviewAdmissions();
    runFor(200ms);
    EXPECT_FALSE(recorder.has("disconnected RemoteControl")) << "the rule has not changed";

    remoteControlAdmitted = false;
    // After the flip, reviewAdmissions asks again for each incoming session with the user recorded
    // at connection, and closes only RemoteControl, with a warning naming that user.
    server->reviewAdmissions();
    EXPECT_TRUE(closed.closedByPeer());
    ASSERT_TRUE(runUntil([&] { return recorder.has("disconnected RemoteControl"); }));
    EXPECT_FALSE(kept.closedByPeer(100ms));
    EXPECT_FALSE(recorder.has("disconnected AttendedUi"));
    EXPECT_FALSE(recorder.has("disconnected Unattended"));
    EXPECT_TRUE(log.has("IpcController.Attended", "warning",
                        "RemoteControl: Closing the session of user " + std::to_string(::geteuid()) +
                            ": no longer admitted"));
    std::lock_guard lock(askedMutex);
    // No call names Unattended, and every call carries the uid the peers connected as.
    for (auto const& [name, user] : asked) {
        EXPECT_NE(name, "Unattended");
        EXPECT_EQ(user, ::geteuid()) << name;
    }
}

TEST_F(IpcTransportTest, AConnectionWithoutServerIsReportedOnceAndNotRetried)
{
    RecordingClient recorder;
    auto client = endpoint("AttendedUi", recorder);
    // No server listens at the path, so this connection fails.
    client->connectToService("Attended");
    ASSERT_TRUE(runUntil([&] { return !recorder.events.empty(); }));
    // Waiting 300 ms more shows that the failure is reported once and no retry starts.
    runFor(300ms);
    EXPECT_EQ(recorder.events, std::vector<std::string>{"disconnected Attended"});
    EXPECT_TRUE(log.has("IpcController.AttendedUi", "info", "Attended: Couldn't connect to"));
}

TEST_F(IpcTransportTest, AServerThatClosesBeforeTheNameArrivesIsAFailedConnection)
{
    auto listener = fixtures::UnixSocket::listenAt(socketPath("Attended"));
    ASSERT_TRUE(listener.valid());
    // The first time, the server takes the connection and closes it while the
    // client is still looking at it, so the client's name meets a closed peer.
    bool closeFirst = true;
    RecordingClient recorder;
    // This check runs while the client is looking at its new connection. The first time, it
    // accepts that connection on the listener and closes it, so the client's name meets a closed
    // peer; std::exchange limits this to one call.
    auto client = endpoint("AttendedUi", recorder, [&](int) {
        if (std::exchange(closeFirst, false))
            listener.accept().close();
        return true;
    });
    // Sent before any connection, this message waits for Attended and must survive the failed
    // attempt.
    client->send(ApplicationType::Attended, "kept");
    client->connectToService("Attended");
    ASSERT_TRUE(runUntil([&] { return recorder.has("disconnected Attended"); }));
    runFor(200ms);
    EXPECT_EQ(recorder.events, std::vector<std::string>{"disconnected Attended"});
    EXPECT_TRUE(log.has("IpcController.AttendedUi", "info", "Attended: Couldn't connect to"));

    // What waited for the server is still there for the next connection.
    recorder.events.clear();
    client->connectToService("Attended");
    auto peer = listener.accept();
    ASSERT_TRUE(peer.valid());
    // The next connection carries the name and then the waiting message, in that order.
    const auto expected = fixtures::textFrame("AttendedUi") + fixtures::textFrame("kept");
    EXPECT_EQ(peer.read(expected.size()), expected);
    ASSERT_TRUE(runUntil([&] { return recorder.has("connected Attended"); }));
}

TEST_F(IpcTransportTest, AStaleSocketFileIsReplacedALiveServerIsNot)
{
    // A socket file whose server is gone.
    {
        // The listener goes out of scope at once, leaving a socket file with nothing accepting on
        // it; starting the server must replace that file.
        auto stale = fixtures::UnixSocket::listenAt(socketPath("Attended"));
        ASSERT_TRUE(stale.valid());
    }
    RecordingClient recorder;
    auto server = listeningServer(recorder);
    auto peer = rawClient("AttendedUi");
    ASSERT_TRUE(runUntil([&] { return recorder.has("connected AttendedUi"); }));

    // A second endpoint of the same name finds the first one answering.
    RecordingClient secondRecorder;
    // A second server of the same name must find the path answered by the first one, report
    // "failed" with the path, and leave the first one working.
    auto second = endpoint("Attended", secondRecorder);
    second->startServer();
    ASSERT_TRUE(runUntil([&] { return !secondRecorder.events.empty(); }));
    EXPECT_EQ(secondRecorder.events.front(), "failed " + socketPath("Attended"));
    // The first server's session still works after the second one's attempt.
    server->send(ApplicationType::AttendedUi, "still here");
    const auto expected = fixtures::textFrame("still here");
    EXPECT_EQ(peer.read(expected.size()), expected);

    // Starting a server that listens already is no failure.
    server->startServer();
    ASSERT_TRUE(runUntil([&] { return recorder.has("listening " + socketPath("Attended")); }));
}

TEST_F(IpcTransportTest, SendersAreNamedByTheirRole)
{
    RecordingClient recorder;
    auto server = listeningServer(recorder);
    // Each raw client sends "{}" behind its name. The recorder shows the sender as its role
    // number: 12 for RemoteControl and 0 for the unknown name Stranger.
    auto remote = rawClient("RemoteControl", fixtures::textFrame("{}"));
    auto stranger = rawClient("Stranger", fixtures::textFrame("{}"));
    ASSERT_TRUE(runUntil([&] { return recorder.has("message 12 {}") && recorder.has("message 0 {}"); }));
}

TEST_F(IpcTransportTest, DisconnectingAPeerKeepsItsWaitingMessagesAndReportsTheClose)
{
    RecordingClient recorder;
    auto server = listeningServer(recorder);
    auto peer = rawClient("AttendedUi");
    ASSERT_TRUE(runUntil([&] { return recorder.has("connected AttendedUi"); }));
    // disconnectApplication closes the AttendedUi session from the server side, and the owner is
    // told of the close.
    server->disconnectApplication(ApplicationType::AttendedUi);
    EXPECT_TRUE(peer.closedByPeer());
    ASSERT_TRUE(runUntil([&] { return recorder.has("disconnected AttendedUi"); }));

    // With no session, the message waits and a second disconnect only logs that the role is not
    // connected; the waiting message then goes to the next AttendedUi peer.
    server->send(ApplicationType::AttendedUi, "later");
    server->disconnectApplication(ApplicationType::AttendedUi);
    auto again = rawClient("AttendedUi");
    const auto expected = fixtures::textFrame("later");
    EXPECT_EQ(again.read(expected.size()), expected);
    EXPECT_TRUE(log.has("IpcController.Attended", "debug", "AttendedUi: Not connected"));
}

TEST_F(IpcTransportTest, StoppingFlushesClosesEveryPeerAndStopsListening)
{
    RecordingClient recorder;
    auto server = listeningServer(recorder);
    auto ui = rawClient("AttendedUi");
    auto rc = rawClient("RemoteControl");
    ASSERT_TRUE(runUntil([&] { return recorder.has("connected AttendedUi") && recorder.has("connected RemoteControl"); }));
    server->send(ApplicationType::AttendedUi, "last words");
    // disconnectAndStop must write the waiting "last words" before closing the peer. It then
    // closes both sessions, reports each close and stops listening, so a new connection fails.
    server->disconnectAndStop();

    const auto expected = fixtures::textFrame("last words");
    EXPECT_EQ(ui.read(expected.size()), expected);
    EXPECT_TRUE(ui.closedByPeer());
    EXPECT_TRUE(rc.closedByPeer());
    ASSERT_TRUE(runUntil([&] { return recorder.has("disconnected AttendedUi") && recorder.has("disconnected RemoteControl"); }));
    EXPECT_FALSE(fixtures::UnixSocket::connectTo(socketPath("Attended")).valid());
}

TEST_F(IpcTransportTest, AMessageSentBeforeStoppingGoesOutWholeThoughTheEndpointIsDestroyedRightAfter)
{
    RecordingClient recorder;
    auto server = listeningServer(recorder);
    auto ui = rawClient("AttendedUi");
    ASSERT_TRUE(runUntil([&] { return recorder.has("connected AttendedUi"); }));

    // Far more than the socket takes at once: most of it is still to be
    // written when the stop comes, and only the stop's wait gets it out.
    const std::string big(2 * 1024 * 1024, 'x');
    const auto expected = fixtures::textFrame(big);
    std::string received;
    // The reader asks for one byte more than the frame, so its result also shows that nothing
    // follows and the read ends at the close. It runs on its own thread so the socket drains while
    // the stop waits.
    std::thread reader([&] { received = ui.read(expected.size() + 1); });
    server->send(ApplicationType::AttendedUi, big);
    server->disconnectAndStop();
    // Destroying the endpoint right after the stop must not cut the frame short.
    server.reset();
    reader.join();
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
}

TEST_F(IpcTransportTest, DestroyingTheEndpointDropsItsWaitingNotificationsAndTheTransport)
{
    RecordingClient recorder;
    auto server = listeningServer(recorder);
    auto peer = rawClient("AttendedUi", fixtures::textFrame("unseen"));
    // The transport has answered (the peer's bytes are taken) but the owner's
    // queue has not run.
    ASSERT_TRUE(fixtures::eventually([&] { return log.has("IpcController.Attended", "info", "AttendedUi: Connected"); }));
    std::this_thread::sleep_for(100ms);

    // Destroying the endpoint must drop those waiting notifications, so running the queue
    // afterwards delivers nothing.
    server.reset();
    // Gone with the transport: the socket file and the connection.
    EXPECT_FALSE(std::filesystem::exists(socketPath("Attended")));
    EXPECT_TRUE(peer.closedByPeer());
    runFor(200ms);
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(IpcTransportTest, AnInstallationIdThatIsNoPlainNameGivesNoPath)
{
    RecordingClient recorder;
    // An installation id holding a parent reference and a separator cannot form a socket path; the
    // start fails with an empty path and an error log.
    auto server = std::make_unique<ProxyController>("Attended", "../x", scheduler->getTaskQueue("IpcController"),
                                                    &qtThread.thread);
    server->addObserver(&recorder);
    server->startServer();
    ASSERT_TRUE(runUntil([&] { return !recorder.events.empty(); }));
    EXPECT_EQ(recorder.events.front(), "failed ");
    EXPECT_TRUE(log.has("IpcController", "error", "InstallationId is not usable in a socket path: ../x"));
}

TEST_F(IpcTransportTest, OneTaskDeliversAllAPeerHasSentSoFar)
{
    RecordingClient recorder;
    auto server = listeningServer(recorder);
    // At one task per message and one task per tick (10 ms) these would take
    // a minute, and hold up every other task of the process meanwhile.
    constexpr std::size_t count = 6000;
    std::string frames;
    for (std::size_t i = 0; i < count; ++i)
        frames += fixtures::textFrame(std::to_string(i));
    auto peer = rawClient("AttendedUi", frames);
    ASSERT_TRUE(runUntil([&] { return recorder.events.size() == count + 1; }, 30s)) << recorder.events.size();
    EXPECT_EQ(recorder.events.front(), "connected AttendedUi");
    EXPECT_EQ(recorder.events[1], "message 2 0");
    EXPECT_EQ(recorder.events.back(), "message 2 " + std::to_string(count - 1));
}

TEST_F(IpcTransportTest, APeerThatSendsMoreThanTheOwnerTakesLosesItsConnection)
{
    RecordingClient recorder;
    auto server = listeningServer(recorder);
    // The owner runs no task meanwhile: everything waits for it, and the
    // message beyond the bound ends the connection.
    std::string frames;
    // i runs from 0 to kMaxPendingMessages inclusive, so this is one frame more than the bound.
    for (std::size_t i = 0; i <= ipcqt::kMaxPendingMessages; ++i)
        frames += fixtures::textFrame("m");
    auto peer = rawClient("AttendedUi", frames);
    EXPECT_TRUE(peer.closedByPeer());
    ASSERT_TRUE(runUntil([&] { return recorder.has("disconnected AttendedUi"); }));
    // The owner gets exactly the bound; the extra frame closes the connection, with one warning
    // naming the count.
    EXPECT_EQ(recorder.count("message 2 m"), ipcqt::kMaxPendingMessages);
    EXPECT_EQ(recorder.events.front(), "connected AttendedUi");
    EXPECT_EQ(recorder.events.back(), "disconnected AttendedUi");
    EXPECT_EQ(log.count("IpcController.Attended", "warning",
                        "AttendedUi: " + std::to_string(ipcqt::kMaxPendingMessages) + " messages"),
              1u);

    // What the owner has taken no longer counts.
    recorder.events.clear();
    // A fresh AttendedUi connection is served normally, since messages the owner has taken no
    // longer count.
    auto again = rawClient("AttendedUi", fixtures::textFrame("after"));
    ASSERT_TRUE(runUntil([&] { return recorder.has("message 2 after"); }));
}

TEST_F(IpcTransportTest, AConnectionThatSendsNoNameInTimeIsClosed)
{
    ipcqt::Limits limits;
    limits.handshakeTimeout = 300ms;
    RecordingClient recorder;
    auto server = listeningServer(recorder, common::util::isTrustedLocalPeer, limits);
    auto silent = fixtures::UnixSocket::connectTo(socketPath("Attended"));
    auto halfName = fixtures::UnixSocket::connectTo(socketPath("Attended"));
    // Seven bytes are the 4-byte count plus one and a half UTF-16 units, so the name never
    // completes.
    ASSERT_TRUE(halfName.write(fixtures::textFrame("AttendedUi").substr(0, 7)));
    auto named = rawClient("RemoteControl");
    // Both unnamed connections close after the 300 ms handshake limit, and each close is logged
    // once.
    EXPECT_TRUE(silent.closedByPeer());
    EXPECT_TRUE(halfName.closedByPeer());
    EXPECT_TRUE(fixtures::eventually([&] {
        return log.count("IpcController.Attended", "info", "Closed a connection that sent no name within 300 ms") == 2;
    }));

    // A session has no such time.
    ASSERT_TRUE(runUntil([&] { return recorder.has("connected RemoteControl"); }));
    // A named session stays open for 600 ms, twice the handshake limit.
    EXPECT_FALSE(named.closedByPeer(600ms));
    EXPECT_EQ(recorder.events, std::vector<std::string>{"connected RemoteControl"});
}

TEST_F(IpcTransportTest, APeersNameReachesTheLogEscaped)
{
    RecordingClient recorder;
    auto server = listeningServer(recorder, common::util::isTrustedLocalPeer, ipcqt::Limits{});
    // The name carries a newline followed by text shaped like a log line.
    const std::string forged = "AttendedUi\n[2026-01-01 00:00:00.000] [IpcController.Attended] [info] forged";
    auto peer = rawClient(forged);
    // The owner still receives the name exactly as sent.
    ASSERT_TRUE(runUntil([&] { return recorder.has("connected " + forged); }));
    // In the log the newline appears as the escape \x0a, so the fake line stays inside one
    // message.
    EXPECT_EQ(log.count("IpcController.Attended", "info",
                        "AttendedUi\\x0a[2026-01-01 00:00:00.000] [IpcController.Attended] [info] forged: Connected"),
              1u);
    // No logged message may contain a raw newline.
    for (auto const& line : log.lines())
        EXPECT_EQ(line.message.find('\n'), std::string::npos) << line.message;
}

TEST_F(IpcTransportTest, AFrameThatStopsHalfWayEndsItsConnection)
{
    ipcqt::Limits limits;
    // The 2 s stall limit counts from the last progress on a frame, not from the frame's start.
    limits.stalledFrameTimeout = 2s;
    RecordingClient recorder;
    auto server = listeningServer(recorder, common::util::isTrustedLocalPeer, limits);
    auto peer = rawClient("AttendedUi");
    ASSERT_TRUE(runUntil([&] { return recorder.has("connected AttendedUi"); }));

    // A frame whose bytes keep coming, however slowly, is no stall.
    const auto slow = fixtures::textFrame("slow");
    // The 12-byte frame, a count plus four UTF-16 units, arrives one byte every 200 ms, about 2.4
    // s in all. That is longer than the limit, yet the frame is delivered.
    for (char const byte : slow) {
        ASSERT_TRUE(peer.write(std::string(1, byte)));
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(runUntil([&] { return recorder.has("message 2 slow"); }));

    // One that stops is.
    ASSERT_TRUE(peer.write(fixtures::textFrame("stopped").substr(0, 9)));
    EXPECT_TRUE(peer.closedByPeer());
    ASSERT_TRUE(runUntil([&] { return recorder.has("disconnected AttendedUi"); }));
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"connected AttendedUi", "message 2 slow", "disconnected AttendedUi"}));
    EXPECT_TRUE(log.has("IpcController.Attended", "info", "AttendedUi: Disconnected: SocketTimeoutError"));
}

TEST_F(IpcTransportTest, EachPeerUserHoldsABoundedNumberOfConnections)
{
    ipcqt::Limits limits;
    // All test sockets run as the same user, so three sessions reach the limit.
    limits.maxConnectionsPerUser = 3;
    RecordingClient recorder;
    auto server = listeningServer(recorder, common::util::isTrustedLocalPeer, limits);
    std::vector<fixtures::UnixSocket> peers;
    for (auto const* name : {"AttendedUi", "RemoteControl", "Stranger"})
        peers.push_back(rawClient(name));
    ASSERT_TRUE(runUntil([&] { return recorder.events.size() == 3; }));

    // Refused at once, named or not, with one warning for the streak.
    auto fourth = fixtures::UnixSocket::connectTo(socketPath("Attended"));
    auto fifth = fixtures::UnixSocket::connectTo(socketPath("Attended"));
    EXPECT_TRUE(fourth.closedByPeer());
    EXPECT_TRUE(fifth.closedByPeer());
    EXPECT_EQ(log.count("IpcController.Attended", "warning",
                        "User " + std::to_string(::geteuid()) + " holds 3 connections; refusing more until one closes"),
              1u);

    // Once one has gone, another is taken.
    peers.back().close();
    ASSERT_TRUE(runUntil([&] { return recorder.has("disconnected Stranger"); }));
    // One that comes before the server has seen the other go is refused
    // still: it tries again.
    fixtures::UnixSocket again;
    // The loop reconnects and resends the name whenever a try was refused, until a second Stranger
    // connection is reported.
    ASSERT_TRUE(runUntil([&] {
        if (recorder.count("connected Stranger") == 2)
            return true;
        if (!again.valid() || again.closedByPeer(1ms)) {
            again = fixtures::UnixSocket::connectTo(socketPath("Attended"));
            again.write(fixtures::textFrame("Stranger"));
        }
        return false;
    }));
}

TEST_F(IpcTransportTest, AfterAFailedAcceptTheServerListensAgain)
{
    RecordingClient recorder;
    auto server = listeningServer(recorder);
    {
        // A client waits to be accepted while the process has no descriptor
        // left: the accept fails, and the network library stops listening.
        std::promise<void> release;
        // Holding the Qt thread leaves the new connection unaccepted until the descriptors are
        // used up.
        holdQtThread(release.get_future().share());
        auto waiting = fixtures::UnixSocket::connectTo(socketPath("Attended"));
        ASSERT_TRUE(waiting.valid());
        // Once released, the accept fails because no descriptor is left, and listening stops.
        fixtures::DescriptorsExhausted exhausted;
        release.set_value();
        ASSERT_TRUE(fixtures::eventually(
            [&] { return log.has("IpcController.Attended", "error", "Stopped listening at " + socketPath("Attended")); }));
        // Without descriptors it cannot listen again; it keeps trying, quietly.
        std::this_thread::sleep_for(200ms);
    }
    // After the exhaustion scope ends, the server listens again.
    ASSERT_TRUE(fixtures::eventually([&] { return log.has("IpcController.Attended", "info", "Listening again at"); }));
    // connectWhenListening waits until the path accepts connections again.
    auto peer = fixtures::UnixSocket::connectWhenListening(socketPath("Attended"));
    ASSERT_TRUE(peer.write(fixtures::textFrame("AttendedUi") + fixtures::textFrame("back")));
    ASSERT_TRUE(runUntil([&] { return recorder.has("message 2 back"); }));
    // The stop is logged once, despite the quiet retries while descriptors were gone.
    EXPECT_EQ(log.count("IpcController.Attended", "error", "Stopped listening"), 1u);
}
