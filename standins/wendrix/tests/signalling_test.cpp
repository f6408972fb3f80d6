// Offers the session cannot use, and peers it cannot reach in time.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "session_fixture.h"
#include "wendrix/wire.h"

namespace wendrix::testing {
namespace {

// A loopback port nobody listens on.
std::uint16_t closedPort()
{
    // Binding to port 0 lets the system pick a free loopback port. Reading it back with
    // getsockname and then closing the socket leaves a port that nothing listens on.
    int const socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(socket);
    return ntohs(address.sin_port);
}

using Signalling = SessionTest;

TEST_F(Signalling, APeerThatCannotBeReachedInTimeGivesTheStuckConnectionError)
{
    open();
    // The set-up value bounds how long the session keeps trying to reach the peer before it
    // reports the failure.
    session->ApplySetupValue(1);
    auto const start = std::chrono::steady_clock::now();
    // The offer names a loopback port with no listener, so every attempt to reach the peer is
    // refused.
    offer(wire::makeOffer({"127.0.0.1", closedPort(), wire::makeToken()}));
    ASSERT_TRUE(recorder.waitForEvent("session error", 5s));
    auto errors = recorder.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, ml::ErrorConnectionFailed);
    EXPECT_EQ(errors[0].code, 8) << "the code the program treats as a failed connection";
    EXPECT_EQ(errors[0].text, "Ice connection failed. (stuck in checking state)");
    // The error must come no sooner than 900 ms after the offer, which shows the session did not
    // give up at the first refusal.
    EXPECT_GE(errors[0].when - start, 900ms) << "the library keeps trying for the set-up time";
    EXPECT_EQ(recorder.count("connected"), 0);
}

TEST_F(Signalling, APeerThatStartsListeningLateIsStillReached)
{
    open();
    std::uint16_t const port = closedPort();
    // The port is free when it is offered. The listener below only appears 300 ms later, while the
    // session is still trying.
    offer(wire::makeOffer({"127.0.0.1", port, "late-token"}));
    std::this_thread::sleep_for(300ms);
    // Listen on the offered port and welcome whoever brings the token.
    int const listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int const on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    // accept blocks until one of the session's repeated attempts reaches the port.
    int const connection = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    std::vector<std::uint8_t> welcome;
    wire::appendMessage(welcome, wire::MessageType::Welcome, wire::makeWelcome("late"));
    // The welcome, framed by appendMessage, answers the session's connection. MSG_NOSIGNAL keeps a
    // closed socket from raising SIGPIPE in the test.
    ASSERT_EQ(::send(connection, welcome.data(), welcome.size(), MSG_NOSIGNAL), static_cast<ssize_t>(welcome.size()));
    EXPECT_TRUE(recorder.waitForEvent("connected"));
    ::close(connection);
    ::close(listener);
}

TEST_F(Signalling, OffersItCannotUseAreReported)
{
    struct Case {
        const char* name;
        std::string text;
        ml::ErrorCode immediate;
    };
    // Unparseable text and an offer without usable data fail at once with a signalling error. An
    // address on another network, or a host name, is refused as a peer.
    std::vector<Case> const cases = {
        {"no JSON", "not json", ml::ErrorSignalling},
        {"no offer", R"({"type":"offer","data":"{}"})", ml::ErrorSignalling},
        {"another network", wire::makeOffer({"192.0.2.10", 4000, "token"}), ml::ErrorPeerRefused},
        {"a name", wire::makeOffer({"localhost", 4000, "token"}), ml::ErrorPeerRefused},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.name);
        Recorder recorder;
        auto* session = library->CreateSession(&recorder, {}, {}, {}, "x", &recorder);
        // A set-up value of 1 keeps the follow-up stuck-connection error within the 3 s waited for
        // below.
        session->ApplySetupValue(1);
        session->Start();
        // The offer goes straight to the network listener that the session registered with the
        // recorder.
        recorder.networkListener()->OnMediaServerMessage(test.text.c_str());
        ASSERT_TRUE(recorder.waitForEvent("session error", 500ms));
        EXPECT_EQ(recorder.errors()[0].code, test.immediate);
        EXPECT_TRUE(recorder.answers().empty()) << "an offer that is not used gets no answer";
        if (test.immediate == ml::ErrorPeerRefused) {
            // Like any offer without a usable peer, it ends in the stuck connection.
            ASSERT_TRUE(recorder.waitFor([&] { return recorder.errors().size() == 2; }, 3s));
            EXPECT_EQ(recorder.errors()[1].code, ml::ErrorConnectionFailed);
        }
        session->Release();
    }
}

TEST_F(Signalling, TextsOfOtherTypesAreIgnored)
{
    open();
    // A message whose type is not offer produces neither an error nor an answer.
    offer(R"({"type":"candidate","data":"whatever"})");
    EXPECT_FALSE(recorder.waitForEvent("session error", 200ms));
    EXPECT_TRUE(recorder.answers().empty());
}

TEST_F(Signalling, ThePeerRefusesAConnectionWithoutItsToken)
{
    open();
    session->ApplySetupValue(1);
    // The peer listens on this port but expects its own token, so it refuses each attempt and the
    // session ends with the connection failure.
    offer(wire::makeOffer({"127.0.0.1", peer.port(), "not-the-peers-token"}));
    ASSERT_TRUE(recorder.waitForEvent("session error", 5s));
    EXPECT_EQ(recorder.errors()[0].code, ml::ErrorConnectionFailed);
    EXPECT_GE(peer.refusedConnections(), 1);
    EXPECT_FALSE(peer.connected());
}

TEST_F(Signalling, AConnectedSessionReportsOnTheSignallingPathEveryFewSeconds)
{
    open();
    auto const beforeConnecting = std::chrono::steady_clock::now();
    connect();
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.reports().size() >= 2; }, 20s));
    // Two reports cannot arrive sooner than two report intervals after connecting.
    EXPECT_GE(std::chrono::steady_clock::now() - beforeConnecting, 2 * wire::kReportInterval);
    for (auto const& text : recorder.reports()) {
        auto report = wire::readPeriodicReport(text);
        ASSERT_TRUE(report) << text;
        // readPeriodicReport gives an empty result for a text it cannot parse, and each report's
        // quality must not exceed CallQualityPoor.
        EXPECT_LE(report->callQuality, static_cast<std::uint32_t>(ml::CallQualityPoor));
    }
    EXPECT_EQ(recorder.answers().size(), 1u) << "reports come besides the one answer";
}

TEST_F(Signalling, AnOfferWhileConnectedIsIgnored)
{
    open();
    connect();
    peer::TechnicianPeer other;
    // A second peer's offer during a live connection is neither answered nor connected, and the
    // first connection stays up.
    offer(other.offer());
    EXPECT_FALSE(other.waitConnected(300ms));
    EXPECT_TRUE(peer.connected());
    EXPECT_EQ(recorder.answers().size(), 1u);
}

} // namespace
} // namespace wendrix::testing
