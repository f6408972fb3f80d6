// Who may talk over a local socket: root, the process's own user and the
// console user. The other end runs as another user in a child process,
// which takes root to set up; without it these tests are skipped.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "backend/recording.h"
#include "fixtures/unix_socket.h"
#include "localsocket/local_socket.h"
#include "osapi/desktop_session.h"
#include "osapi/system_root.h"
#include "sockets_fixture.h"

using namespace std::chrono_literals;

namespace {

constexpr uid_t kStranger = 65534;

// How long the child waits for each thing the other side does.
constexpr int kChildWaitMs = 10000;

// Exit codes of the child's end.
enum ChildResult : int {
    Closed = 10,   // the other side closed the connection
    Answered = 20, // the other side sent something
    TimedOut = 30,
    Failed = 40,
};

class LocalSocketPeerTest : public SocketsTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "a peer of another user needs root to start";
        std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all |
                                                        std::filesystem::perms::group_exec |
                                                        std::filesystem::perms::others_exec);
    }

    // Runs `body` in a child process as kStranger (the group stays) and
    // returns its exit code. The body may only make system calls.
    static std::optional<int> runAsStranger(std::function<int()> const& body)
    {
        pid_t const child = ::fork();
        if (child == 0) {
            if (::setuid(kStranger) != 0)
                ::_exit(Failed);
            ::_exit(body());
        }
        // Past the child's own waits, of which it makes two at most.
        auto const deadline = std::chrono::steady_clock::now() + 3 * std::chrono::milliseconds(kChildWaitMs);
        int status = 0;
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                return std::nullopt;
            }
            std::this_thread::sleep_for(5ms);
        }
        return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
    }

    // What the child's descriptor gives next.
    static int outcome(int descriptor)
    {
        pollfd wanted{descriptor, POLLIN, 0};
        if (::poll(&wanted, 1, kChildWaitMs) != 1)
            return TimedOut;
        char byte;
        return ::recv(descriptor, &byte, 1, 0) > 0 ? Answered : Closed;
    }

    void makeConsoleUser(uid_t uid)
    {
        auto const file = osapi::systemPath(osapi::kDesktopSessionFile);
        std::filesystem::create_directories(file.parent_path());
        fixtures::writeFile(file, R"({"name": "someone", "uid": )" + std::to_string(uid) + R"(, "gid": )" +
                                      std::to_string(uid) + "}");
    }

    fixtures::TempDir folder;
    std::filesystem::path const path = folder / "helmora.sock";
};

} // namespace

TEST_F(LocalSocketPeerTest, TheServerServesTheConsoleUserAndRefusesOtherUsers)
{
    struct Case {
        char const* name;
        bool strangerAtConsole;
        int childResult;
    };
    Case const cases[] = {{"a stranger", false, Closed}, {"the console user", true, Answered}};
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.strangerAtConsole)
            makeConsoleUser(kStranger);
        // A socket of its own: the last case's server removes its file when it goes.
        std::filesystem::path const path = folder / (std::string(test.name) + ".sock");
        qtLog.clear();
        backend::Recording<std::string> received;
        auto server = platform->createLocalSocketServer(path.string());
        server->setMessageHandler([&](std::string text) {
            received.add(text);
            server->writeData("welcome");
        });
        ASSERT_TRUE(fixtures::UnixSocket::connectWhenListening(path).valid());

        sockaddr_un const address = fixtures::unixAddress(path);
        std::string const hello = fixtures::textFrame("hello");
        // The stranger tries three times, as a client that keeps trying does.
        auto const result = runAsStranger([&] {
            int last = Failed;
            for (int attempt = 0; attempt < 3; ++attempt) {
                int const descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
                if (::connect(descriptor, reinterpret_cast<sockaddr const*>(&address), sizeof(address)) != 0)
                    return static_cast<int>(Failed);
                // A refused peer may find the connection closed before it sends.
                ::send(descriptor, hello.data(), hello.size(), MSG_NOSIGNAL);
                last = outcome(descriptor);
                ::close(descriptor);
            }
            return last;
        });
        EXPECT_EQ(result, test.childResult);
        if (test.strangerAtConsole) {
            EXPECT_TRUE(received.waitForCount(3));
            EXPECT_EQ(received.all(), (std::vector<std::string>{"hello", "hello", "hello"}));
        } else {
            EXPECT_EQ(received.size(), 0u);
            // Once for the three: a peer that keeps trying does not fill the log.
            EXPECT_EQ(qtLog.count("LocalSocketServer", QtWarningMsg,
                                  "LocalSocket connection refused, the peer runs as user 65534"),
                      1u);
        }
    }
}

TEST_F(LocalSocketPeerTest, TheClientTalksOnlyToAServerOfATrustedUser)
{
    struct Case {
        char const* name;
        bool failedAttemptLogged; // before the stranger's server is there
    };
    Case const cases[] = {{"the server is there at once", false}, {"after a failed attempt was logged", true}};
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        std::filesystem::path const strangersFolder = folder / (std::string("stranger, ") + test.name);
        std::filesystem::create_directory(strangersFolder);
        ASSERT_EQ(::chown(strangersFolder.c_str(), kStranger, 0), 0);
        std::filesystem::path const strangersSocket = strangersFolder / "s";
        qtLog.clear();

        backend::Recording<std::string> received;
        auto const client = makeLocalSocket(qtThread(), 50ms);
        client->setMessageHandler([&](std::string text) { received.add(std::move(text)); });
        auto const connectAndWrite = [&] {
            client->connectSocket(strangersSocket.string());
            client->writeData("secret log line");
        };
        std::optional<std::thread> connectWhenThere;
        if (test.failedAttemptLogged) {
            connectAndWrite();
            ASSERT_TRUE(waitUntil([&] { return qtLog.has("LocalSocket", QtInfoMsg, "LocalSocket anomaly occurred"); }));
        } else {
            connectWhenThere.emplace([&] {
                waitUntil([&] { return std::filesystem::exists(strangersSocket); });
                connectAndWrite();
            });
        }

        sockaddr_un const address = fixtures::unixAddress(strangersSocket);
        std::string const bait = fixtures::textFrame("bait");
        auto const result = runAsStranger([&] {
            int const listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::bind(listening, reinterpret_cast<sockaddr const*>(&address), sizeof(address)) != 0 ||
                ::listen(listening, 1) != 0)
                return static_cast<int>(Failed);
            pollfd wanted{listening, POLLIN, 0};
            if (::poll(&wanted, 1, kChildWaitMs) != 1)
                return static_cast<int>(TimedOut);
            int const connection = ::accept(listening, nullptr, nullptr);
            ::send(connection, bait.data(), bait.size(), MSG_NOSIGNAL);
            // The client closes at once; it never sends what it holds.
            return outcome(connection);
        });
        if (connectWhenThere)
            connectWhenThere->join();
        EXPECT_EQ(result, Closed);
        // Whatever the Qt thread was handling when the connection closed is done.
        QMetaObject::invokeMethod(dynamic_cast<QObject*>(client.get()), [] {}, Qt::BlockingQueuedConnection);
        EXPECT_EQ(received.size(), 0u);
        // The refusal is logged however recently a failed attempt was.
        EXPECT_TRUE(qtLog.has("LocalSocket", QtWarningMsg, "refused, it runs as user 65534"));
    }
}
