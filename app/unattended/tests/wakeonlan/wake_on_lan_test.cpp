// Magic packets from MAC address texts, and the controller sending them as
// datagrams through the network platform to loopback destinations.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/application/session_id.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "logcapture/log_capture.h"
#include "qtplatform/qt_core_platform.h"
#include "unattended/wakeonlan/magic_packet.h"
#include "unattended/wakeonlan/wake_on_lan_controller.h"

using namespace std::chrono_literals;
using common::util::WakeOnLanError;

namespace {

// Builds the expected packet independently of the code under test: six 0xFF bytes, then the
// address sixteen times. For a 6-byte address that is 6 + 16 × 6 = 102 bytes.
std::vector<std::uint8_t> packetOf(std::vector<std::uint8_t> const& mac)
{
    std::vector<std::uint8_t> packet(6, 0xFF);
    for (int i = 0; i < 16; ++i)
        packet.insert(packet.end(), mac.begin(), mac.end());
    return packet;
}

// The mixed case here does not matter, since the bytes are numbers. Every valid text in the table,
// in any letter case, must give these six bytes.
const std::vector<std::uint8_t> kMac{0x00, 0x1a, 0x2B, 0xc3, 0xD4, 0xef};

TEST(MagicPacketTest, AddressTextsGiveThePacketOrTheirError)
{
    struct Case {
        const char* mac;
        std::optional<WakeOnLanError> error;
    };
    // The cases expect colons to be dropped wherever they stand, so "::001a2bc3d4ef::" passes.
    // They also expect the length to be judged before the characters: "00-1a-2b-c3-d4-ef" fails on
    // length, while the 12-character texts with 'g', a space or 'x' fail on format.
    const Case cases[] = {
        {"00:1a:2b:c3:d4:ef", std::nullopt},
        {"001A2BC3D4EF", std::nullopt},
        {"00:1a2b:c3d4:ef", std::nullopt},
        {"::001a2bc3d4ef::", std::nullopt},
        {"00-1a-2b-c3-d4-ef", WakeOnLanError::IncorrectMacAddressLength},
        {"00:1a:2b:c3:d4", WakeOnLanError::IncorrectMacAddressLength},
        {"001a2bc3d4ef0", WakeOnLanError::IncorrectMacAddressLength},
        {"", WakeOnLanError::IncorrectMacAddressLength},
        {"001a2bc3d4eg", WakeOnLanError::InvalidMacAddressFormat},
        {"00 1a2bc3d4e", WakeOnLanError::InvalidMacAddressFormat},
        {"0x1a2bc3d4ef", WakeOnLanError::InvalidMacAddressFormat},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.mac);
        const auto packet = common::util::createMagicPacket(c.mac);
        if (c.error) {
            ASSERT_FALSE(packet.has_value());
            // Comparing with make_error_code checks both the error's value and its category.
            EXPECT_EQ(packet.error(), make_error_code(*c.error));
        } else {
            ASSERT_TRUE(packet.has_value());
            EXPECT_EQ(packet->size(), 102u);
            EXPECT_EQ(*packet, packetOf(kMac));
        }
    }
}

// Takes raw bytes of any length. Empty input gives only the six 0xFF bytes, and eight bytes give 6
// + 16 × 8 = 134 bytes.
TEST(MagicPacketTest, AnyNumberOfAddressBytesIsRepeatedSixteenTimes)
{
    EXPECT_EQ(common::util::buildMagicPacket({}), std::vector<std::uint8_t>(6, 0xFF));
    const std::vector<std::uint8_t> eight{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(common::util::buildMagicPacket(eight), packetOf(eight));
}

TEST(MagicPacketTest, TheCategoryNamesItsErrors)
{
    auto const& category = common::util::wakeonlan_category();
    EXPECT_STREQ(category.name(), "wakeonlan");
    EXPECT_EQ(category.message(0), "No error");
    EXPECT_EQ(category.message(1), "Incorrect MAC address length");
    EXPECT_EQ(category.message(2), "Invalid MAC address format");
    // A value outside the enum gets a generic message that carries its number.
    EXPECT_EQ(category.message(7), "Unknown WakeOnLan error 7");
}

// One datagram as a receiver saw it.
struct Datagram {
    // Used to merge the datagrams of the two receivers into the order they were sent.
    std::int64_t receivedAt; // kernel receive time, ns
    bool fromIpv4;
    std::uint16_t port;
    std::vector<std::uint8_t> bytes;
};

// A UDP socket on an ephemeral port that takes IPv4 and IPv6 datagrams, with
// the kernel's receive time of each, so that datagrams of several receivers
// can be put in the order they were sent.
class Receiver {
public:
    // With IPV6_V6ONLY off, the one IPv6 socket also takes IPv4 datagrams as v4-mapped addresses.
    // SO_TIMESTAMPNS adds the kernel's receive time to each datagram.
    Receiver() : descriptor_(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        const int off = 0;
        const int on = 1;
        ::setsockopt(descriptor_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
        ::setsockopt(descriptor_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        socklen_t length = sizeof(address);
        // Binding to port 0 lets the kernel pick a free port, and getsockname reads it back. If
        // either call fails, bound_ stays false and the test stops at its assertion.
        bound_ = ::bind(descriptor_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                 ::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        port_ = ntohs(address.sin6_port);
    }
    ~Receiver() { ::close(descriptor_); }

    bool bound() const { return bound_; }
    std::uint16_t port() const { return port_; }

    // The next datagram; nothing when none comes within the time.
    std::optional<Datagram> next(std::chrono::milliseconds timeout) const
    {
        pollfd wanted{descriptor_, POLLIN, 0};
        // poll returns 1 only when data is readable within the timeout; a timeout (0) or an error
        // (-1) gives nothing.
        if (::poll(&wanted, 1, static_cast<int>(timeout.count())) != 1)
            return std::nullopt;
        std::uint8_t buffer[2048];
        sockaddr_in6 from{};
        iovec data{buffer, sizeof(buffer)};
        // The control buffer has room for one timespec message and is aligned as cmsghdr requires.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof(from);
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        const ssize_t n = ::recvmsg(descriptor_, &message, 0);
        if (n < 0)
            return std::nullopt;
        // `port` is this receiver's own port, not the sender's, so the test can tell which
        // receiver got the datagram. receivedAt stays 0 when no timestamp message comes with it.
        Datagram datagram{0, IN6_IS_ADDR_V4MAPPED(&from.sin6_addr), port_, {buffer, buffer + n}};
        for (auto* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec time{};
                std::memcpy(&time, CMSG_DATA(c), sizeof(time));
                // For example, tv_sec 2 and tv_nsec 5 give 2000000005.
                datagram.receivedAt = std::int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
            }
        }
        return datagram;
    }

private:
    int descriptor_;
    bool bound_ = false;
    std::uint16_t port_ = 0;
};

class WakeOnLanControllerTest : public ::testing::Test {
protected:
    // Every datagram the receivers get until `count` came (or a time-out),
    // then any that come within a short while after, in sending order.
    std::vector<Datagram> receive(std::size_t count)
    {
        // While datagrams are still missing, each receiver is polled for 10 ms, up to 20 s in all.
        // The 300 ms tail then catches any extra datagrams, so the size assertion sees
        // over-delivery too. stable_sort keeps the arrival order of equal timestamps.
        std::vector<Datagram> all;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (all.size() < count && std::chrono::steady_clock::now() < deadline) {
            for (auto const* receiver : {&first, &second})
                while (auto datagram = receiver->next(all.size() < count ? 10ms : 0ms))
                    all.push_back(std::move(*datagram));
        }
        for (auto const* receiver : {&first, &second})
            while (auto datagram = receiver->next(300ms))
                all.push_back(std::move(*datagram));
        std::stable_sort(all.begin(), all.end(),
                         [](auto const& a, auto const& b) { return a.receivedAt < b.receivedAt; });
        return all;
    }

    fixtures::LogCapture log;
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        std::chrono::milliseconds(10), common::SessionId(), common::ILogger::create("TaskScheduler"));
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), nullptr);
    Receiver first;
    Receiver second;
};

TEST_F(WakeOnLanControllerTest, EachGoodAddressGoesToEveryHostOnEveryPortInOrderAndABadOneIsSkipped)
{
    ASSERT_TRUE(first.bound() && second.bound());
    // Two hosts and two ports, so each good address gives 2 × 2 = 4 datagrams: 8 for the two good
    // addresses in this test.
    corvale::unattended::WakeOnLanController controller(*platform, {{"127.0.0.1", "::1"}, {first.port(), second.port()}});
    const std::vector<std::uint8_t> otherMac{0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54};

    controller.sendMagicPacket({"00:1a:2b:c3:d4:ef", "00-1a-2b-c3-d4-ef", "FEDCBA987654"});

    struct Expected {
        std::vector<std::uint8_t> packet;
        bool fromIpv4;
        std::uint16_t port;
    };
    // The expected order is address, then host, then port, each in the order it was given. The
    // dashed address sends nothing.
    const std::vector<Expected> expected{
        {packetOf(kMac), true, first.port()},       {packetOf(kMac), true, second.port()},
        {packetOf(kMac), false, first.port()},      {packetOf(kMac), false, second.port()},
        {packetOf(otherMac), true, first.port()},   {packetOf(otherMac), true, second.port()},
        {packetOf(otherMac), false, first.port()},  {packetOf(otherMac), false, second.port()},
    };
    const auto received = receive(expected.size());
    ASSERT_EQ(received.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(received[i].bytes, expected[i].packet);
        EXPECT_EQ(received[i].fromIpv4, expected[i].fromIpv4);
        EXPECT_EQ(received[i].port, expected[i].port);
    }
    // The error is formatted as "(category:value) message"; the expected text includes the
    // trailing space.
    EXPECT_TRUE(log.has("WakeOnLanController", "error",
                        "Cannot create magic packet for MAC address: 00-1a-2b-c3-d4-ef, error: (wakeonlan:1) "
                        "Incorrect MAC address length "));
}

} // namespace
