// Whom the agent as launchd runs it trusts: its link, which carries the
// device's tokens, moves only to a TLS address; a session's parameters,
// which name whom the machine joins, come only from https addresses; and
// the console user's processes are obeyed only while that user is at the
// console.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent_daemon_fixture.h"
#include "agent_peer_process.h"
#include "backend-session/applet_messages.h"
#include "backend-session/session_backend.h"
#include "fixtures/console_user.h"
#include "fixtures/unix_socket.h"

namespace agenttest {
namespace {

// A peer process of `user` that stays connected to the agent's server under
// `role` until told to send `message`; it then tells by its exit code
// (PeerOutcome) whether the agent closed the connection (also before) or
// left it open. Starting a process of another user needs root.
class HeldPeer {
public:
    HeldPeer(std::string const& installation, uid_t user, std::string const& role, std::string const& message)
    {
        const sockaddr_un address = fixtures::unixAddress(interprocess::getSocketString("Unattended", installation));
        const std::string hello = fixtures::textFrame(role);
        const std::string later = fixtures::textFrame(message);
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, go_) != 0)
            return;
        child_ = ::fork();
        if (child_ != 0) {
            ::close(go_[0]);
            return;
        }
        ::close(go_[1]);
        if (user != 0 && ::setuid(user) != 0)
            ::_exit(Failed);
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(descriptor, reinterpret_cast<sockaddr const*>(&address), sizeof(address)) != 0)
            ::_exit(Failed);
        ::send(descriptor, hello.data(), hello.size(), MSG_NOSIGNAL);
        // Until told to go: what the agent sends is dropped; its close ends the peer.
        char buffer[4096];
        for (bool going = false; !going;) {
            pollfd wanted[] = {{descriptor, POLLIN, 0}, {go_[0], POLLIN, 0}};
            if (::poll(wanted, 2, 300000) <= 0)
                ::_exit(TimedOut);
            if ((wanted[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                ::recv(descriptor, buffer, sizeof(buffer), 0) <= 0)
                ::_exit(Closed);
            going = (wanted[1].revents & (POLLIN | POLLHUP)) != 0;
        }
        ::send(descriptor, later.data(), later.size(), MSG_NOSIGNAL);
        for (;;) {
            pollfd wanted{descriptor, POLLIN, 0};
            if (::poll(&wanted, 1, 15000) != 1)
                ::_exit(TimedOut);
            if (::recv(descriptor, buffer, sizeof(buffer), 0) <= 0)
                ::_exit(Closed);
        }
    }
    ~HeldPeer()
    {
        if (child_ > 0 && !status_) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        if (go_[1] >= 0)
            ::close(go_[1]);
    }
    HeldPeer(HeldPeer const&) = delete;
    HeldPeer& operator=(HeldPeer const&) = delete;

    bool started() const { return child_ > 0; }
    // The peer may have ended already (closed by the agent): no SIGPIPE then.
    void sendTheMessage() const { ::send(go_[1], "g", 1, MSG_NOSIGNAL); }
    // The exit code once the process has ended; nothing when it did not in time.
    std::optional<int> outcome(std::chrono::milliseconds timeout)
    {
        fixtures::eventually(
            [&] {
                int status = 0;
                if (!status_ && ::waitpid(child_, &status, WNOHANG) == child_)
                    status_ = status;
                return status_.has_value();
            },
            timeout);
        if (!status_ || !WIFEXITED(*status_))
            return std::nullopt;
        return WEXITSTATUS(*status_);
    }

private:
    int go_[2] = {-1, -1};
    pid_t child_ = -1;
    std::optional<int> status_;
};

// The backend's Reconnect moves the link only to a TLS address. Any other is
// refused: nothing of it is stored, no link is opened there (the device's
// tokens would travel in its opening), and the link in use stays up.
TEST_F(AgentDaemonTest, AReconnectMovesTheLinkOnlyToATlsAddress)
{
    const auto first = installAndConnect();
    ASSERT_TRUE(first) << daemonLog();
    ASSERT_TRUE(first->frames().waitFor(backend::frameTypeIs("Heartbeat"), 60s)) << daemonLog();
    const auto stored = [&] {
        auto params = agentParameters();
        return params->getValue("BaseUrlSecondary", {}) + params->getValue("WebsiteUrlSecondary", {});
    };

    const auto plain = agent->baseUrl(false); // "http://127.0.0.1:<port>"
    for (std::string const& url : {"ws" + plain.substr(4), plain}) {
        SCOPED_TRACE(url);
        first->sendCommand(R"({"Type":"Reconnect","Url":")" + url + R"("})");
        EXPECT_TRUE(fixtures::eventually(
            [&] { return holds(daemonLog(), "Refused to reconnect to '" + url + "': the link opens only over TLS"); },
            60s))
            << daemonLog();
    }
    EXPECT_TRUE(twoMoreHeartbeats(*first)) << daemonLog();
    EXPECT_TRUE(first->isOpen());
    EXPECT_EQ(agent->openings().all().size(), 1u);
    EXPECT_EQ(stored(), "");

    // A TLS address is taken: stored, and the link moves there.
    first->sendCommand(R"({"Type":"Reconnect","Url":")" + agent->baseUrl(true) + R"("})");
    EXPECT_TRUE(link(1)) << daemonLog();
    EXPECT_EQ(agentParameters()->getValue("WebsiteUrlSecondary", {}),
              agent->baseUrl(true) + "/UnattendedConnection.ashx");
    for (auto const& opening : agent->openings().all())
        EXPECT_TRUE(opening.request.tls) << opening.request.target;
}

// A session's parameters come only from an https address: a DownloadApplet
// naming a plain http one is refused as a failed download is (nothing
// fetched, no session joined), and the next request over https joins.
TEST_F(AgentDaemonTest, SessionParametersComeOnlyFromAnHttpsAddress)
{
    backend::SessionBackend session(server);
    const auto first = installAndConnect();
    ASSERT_TRUE(first) << daemonLog();
    ASSERT_TRUE(first->frames().waitFor(backend::frameTypeIs("Heartbeat"), 60s)) << daemonLog();
    const auto paramsPath = "/api/v1/Sessions/" + session.pinCode() + "/applet-params";
    const auto downloadApplet = [&](bool tls) {
        first->sendCommand(R"({"Type":"DownloadApplet","DownloadUrl":"d","GetParamsUrl":")" +
                           session.websiteUrl(tls) + paramsPath + R"("})");
    };
    const auto paramsRequests = [&] {
        std::size_t n = 0;
        for (auto const& request : server.requests().all())
            n += holds(request.path, "applet-params") ? 1 : 0;
        return n;
    };

    downloadApplet(false);
    const auto plain = session.websiteUrl(false) + paramsPath;
    EXPECT_TRUE(fixtures::eventually(
        [&] { return holds(daemonLog(), "Refused the session params from '" + plain + "': not an https address"); },
        60s))
        << daemonLog();
    EXPECT_EQ(paramsRequests(), 0u);

    // Not held up by the refused one: the next request joins.
    downloadApplet(true);
    ASSERT_TRUE(session.messages().waitFor(backend::named("ConnectToSession"), 90s)) << daemonLog();
    std::size_t joins = 0;
    for (auto const& message : session.messages().all())
        joins += message.name == "ConnectToSession" ? 1 : 0;
    EXPECT_EQ(joins, 1u);
    for (auto const& request : server.requests().all())
        EXPECT_TRUE(request.tls || !holds(request.path, "applet-params")) << request.target;
}

// Another user takes the console while the previous one's menu-bar
// processes are connected: the agent closes them, and what they ask
// afterwards (here: uninstall the agent) is not done.
TEST_F(AgentDaemonTest, TheMenuBarOfAUserWhoLeftTheConsoleIsClosedAndNotObeyed)
{
    const auto first = installAndConnect();
    ASSERT_TRUE(first) << daemonLog();
    ASSERT_TRUE(menuBarConnected()) << menuBarLog();
    const pid_t daemon = daemonPid();
    const uid_t console = bundle.prepared.console.account.uid;
    ASSERT_NE(console, 0u);
    // Beside the real menu bar ("UnattendedUi"), the offline menu bar's role,
    // which may ask for the same, held by a process of the console user.
    const std::string uninstall =
        interprocess::ipcmessages::IpcMessage(interprocess::ipcmessages::CustomerUninstallRequest{}).ToString();
    HeldPeer held(installationId(), console, "CustomerAttendedAppUi", uninstall);
    ASSERT_TRUE(held.started());
    ASSERT_TRUE(fixtures::eventually([&] { return holds(daemonLog(), "CustomerAttendedAppUi: Connected"); }, 60s))
        << daemonLog();

    // The user with uid 1 ("daemon" on Debian) is at the console now.
    fixtures::writeDesktopSession(root.path(), {"daemon", 1, 1});
    const auto closing = [&](std::string const& role) {
        return role + ": Closing the session of user " + std::to_string(console) + ": no longer admitted";
    };
    for (std::string const role : {"UnattendedUi", "CustomerAttendedAppUi"})
        EXPECT_TRUE(fixtures::eventually([&] { return holds(daemonLog(), closing(role)); }, 60s))
            << role << "\n" << daemonLog();
    EXPECT_TRUE(fixtures::eventually([&] { return holds(daemonLog(), "Ipc client disconnected: UnattendedUi"); }, 60s))
        << daemonLog();

    held.sendTheMessage();
    EXPECT_EQ(held.outcome(60s), std::optional<int>(Closed));
    // Two more heartbeats later the agent still runs, linked, and told the backend nothing of an uninstall.
    EXPECT_TRUE(twoMoreHeartbeats(*first)) << daemonLog();
    EXPECT_EQ(daemonPid(), daemon);
    EXPECT_TRUE(first->isOpen());
    EXPECT_FALSE(first->frames().waitFor(backend::frameTypeIs("UninstallRequested"), 0ms).has_value()) << daemonLog();
    EXPECT_TRUE(fs::exists(root / "Library/LaunchDaemons" / (kDaemonLabel + ".plist")));
}

} // namespace
} // namespace agenttest
