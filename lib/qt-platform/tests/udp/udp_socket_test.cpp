// UDP datagrams go out on the Qt thread in the order written, even when the
// socket is released right after; a failed send is only logged.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QNetworkProxy>

#include "sockets_fixture.h"

namespace {

// A UDP socket bound to an ephemeral loopback port.
class Receiver {
public:
    Receiver() : descriptor_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(descriptor_, reinterpret_cast<sockaddr*>(&address), length);
        ::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Receiver() { ::close(descriptor_); }

    std::uint16_t port() const { return port_; }

    // The next datagram; nullopt when none comes within the time.
    std::optional<std::string> next(int timeoutMs = 5000) const
    {
        pollfd wanted{descriptor_, POLLIN, 0};
        if (::poll(&wanted, 1, timeoutMs) != 1)
            return std::nullopt;
        char buffer[2048];
        ssize_t const n = ::recv(descriptor_, buffer, sizeof(buffer), 0);
        return n < 0 ? std::nullopt : std::optional<std::string>(std::string(buffer, static_cast<std::size_t>(n)));
    }

private:
    int descriptor_;
    std::uint16_t port_ = 0;
};

std::vector<std::uint8_t> bytesOf(std::string const& text)
{
    return {text.begin(), text.end()};
}

} // namespace

using UdpSocketTest = SocketsTest;

TEST_F(UdpSocketTest, DatagramsWrittenBeforeTheReleaseAllGoOutInOrder)
{
    // As a WebSocket through a proxy leaves the process: datagrams pass it by.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", 3128));
    Receiver receiver;
    auto socket = platform->createUdpSocket();
    socket->writeDatagram(bytesOf("first"), "127.0.0.1", receiver.port());
    socket->writeDatagram(bytesOf(std::string("\xFF\0second", 8)), std::string("127.0.0.1\0junk", 14), receiver.port());
    socket->writeDatagram(bytesOf("third"), "::ffff:127.0.0.1", receiver.port());
    socket.reset();

    EXPECT_EQ(receiver.next(), "first");
    EXPECT_EQ(receiver.next(), std::string("\xFF\0second", 8));
    EXPECT_EQ(receiver.next(), "third");
}

TEST_F(UdpSocketTest, AFailedSendAndAHostThatIsNoNumericAddressAreOnlyLogged)
{
    Receiver receiver;
    auto const socket = platform->createUdpSocket();
    socket->writeDatagram(bytesOf("lost"), "localhost", receiver.port());
    socket->writeDatagram(bytesOf("lost too"), "", receiver.port());
    EXPECT_EQ(qtLog.count("UdpSocket", QtCriticalMsg, "UDP socket write error occurred: "), 2u);
    socket->writeDatagram(std::vector<std::uint8_t>(70000, 'x'), "127.0.0.1", receiver.port()); // too large
    socket->writeDatagram(bytesOf("sent"), "127.0.0.1", receiver.port());
    EXPECT_EQ(receiver.next(), "sent");
    EXPECT_EQ(receiver.next(500), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return qtLog.count("UdpSocket", QtCriticalMsg, "UDP socket write error occurred: ") == 3; }));
}
