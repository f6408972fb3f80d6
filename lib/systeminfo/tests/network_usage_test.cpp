/*
 * Tests NetworkUsage against fake interface counters and a hand-driven clock, then against real
 * loopback traffic. FakeNetworkTraffic returns whatever interfaces the test last stored. Create
 * takes it plus a clock lambda, so each Poll sees a chosen elapsed time. The table test walks one
 * instance through steps whose results depend on the baseline the step before left. LoopbackSink
 * opens a TCP connection to itself, with a reader thread, so that real bytes cross the loopback
 * interface.
 */
#include "systeminfo/network_usage.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/child_process.h"
#include "osapi/network_traffic.h"

using namespace std::chrono_literals;

namespace {

// Interface counters the test writes; nullopt fails the reading.
class FakeNetworkTraffic final : public osapi::INetworkTraffic {
public:
    // Returns the stored value by value, so a change the test makes shows on the next read.
    std::optional<std::vector<osapi::InterfaceTraffic>> read() const override { return interfaces; }

    std::optional<std::vector<osapi::InterfaceTraffic>> interfaces;
};

} // namespace

TEST(NetworkUsage, GivesBytesPerSecondOverAllInterfacesAndMendsOddCounters)
{
    using Interfaces = std::optional<std::vector<osapi::InterfaceTraffic>>;
    struct Step {
        const char* what;
        std::chrono::microseconds elapsed;
        Interfaces interfaces;
        platform::TrafficInfo expected; // sent, received
    };
    const std::uint64_t huge = std::uint64_t(1) << 62;
    // Each entry is {name, received, sent}. Step 1 traces as follows: lo and eth0 grow by 1000 and
    // 2000 received and by 2000 and 4000 sent. Over 2 s that gives {3000 sent, 1500 received}.
    const Step steps[] = {
        {"summed over the interfaces", 2s, Interfaces{{{"lo", 1000, 2000}, {"eth0", 3000, 5000}}}, {3000, 1500}},
        {"no time passed: the previous rates", 0s, Interfaces{{{"lo", 9000, 9000}, {"eth0", 9000, 9000}}},
         {3000, 1500}},
        {"measured over the longer interval", 500ms, Interfaces{{{"lo", 1500, 3000}, {"eth0", 3500, 6000}}},
         {4000, 2000}},
        {"an interface that went away counts no more", 1s, Interfaces{{{"lo", 1600, 3100}}}, {100, 100}},
        {"one made anew, or new, counts from zero", 1s,
         Interfaces{{{"lo", 100, 200}, {"eth0", 30, 40}}}, {240, 130}},
        {"a failed reading gives zeros", 1s, std::nullopt, {0, 0}},
        {"and keeps the baseline", 1s, Interfaces{{{"lo", 300, 600}, {"eth0", 30, 40}}}, {200, 100}},
        {"large counts do not overflow", 1s, Interfaces{{{"lo", 300 + huge, 600 + huge}, {"eth0", 30, 40}}},
         {huge, huge}},
        {"a sub-second interval", 250us, Interfaces{{{"lo", 301 + huge, 600 + huge}, {"eth0", 30, 40}}}, {0, 4000}},
    };

    FakeNetworkTraffic traffic;
    // This first reading, taken at Create, is the baseline for step 1.
    traffic.interfaces = Interfaces{{{"lo", 0, 0}, {"eth0", 1000, 1000}}};
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    auto usage = platform::NetworkUsage::Create(traffic, [&] { return now; });
    for (auto const& step : steps) {
        now += step.elapsed;
        traffic.interfaces = step.interfaces;
        const auto rates = usage->Poll();
        EXPECT_EQ(rates.bytesSentPerSecond, step.expected.bytesSentPerSecond) << step.what;
        EXPECT_EQ(rates.bytesReceivedPerSecond, step.expected.bytesReceivedPerSecond) << step.what;
    }
}

TEST(NetworkUsage, AFailedFirstReadingLeavesTheFirstPollAsTheBaseline)
{
    FakeNetworkTraffic traffic;
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    auto usage = platform::NetworkUsage::Create(traffic, [&] { return now; });
    now += 1s;
    // Create saw no interfaces, so this Poll only sets the baseline and reports 0.
    traffic.interfaces = std::vector<osapi::InterfaceTraffic>{{"eth0", 1 << 30, 1 << 30}};
    EXPECT_EQ(usage->Poll().bytesReceivedPerSecond, 0u);
    now += 1s;
    traffic.interfaces = std::vector<osapi::InterfaceTraffic>{{"eth0", (1 << 30) + 10, (1 << 30) + 20}};
    const auto rates = usage->Poll();
    EXPECT_EQ(rates.bytesReceivedPerSecond, 10u);
    EXPECT_EQ(rates.bytesSentPerSecond, 20u);
}

namespace {

// A TCP connection over loopback whose far end reads everything.
class LoopbackSink {
public:
    LoopbackSink()
    {
        // Binding port 0 lets the kernel pick one, and getsockname then writes that port into
        // address for connect.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // On any failure the constructor returns with receiver_ still -1, and connected() reports
        // that.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 1) != 0
            || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        sender_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(sender_, reinterpret_cast<sockaddr*>(&address), length) != 0)
            return;
        receiver_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // The reader drains until read returns 0 or an error. The 0 comes when the destructor
        // closes sender_.
        reader_ = std::thread([this] {
            char buffer[65536];
            ssize_t count;
            while ((count = ::read(receiver_, buffer, sizeof buffer)) > 0)
                received_ += static_cast<std::size_t>(count);
        });
    }
    ~LoopbackSink()
    {
        // Closing sender_ first ends the reader's loop, so join can return. receiver_ is closed
        // only after the thread stops reading it.
        if (sender_ >= 0)
            ::close(sender_);
        if (reader_.joinable())
            reader_.join();
        for (const int fd : {receiver_, listener_})
            if (fd >= 0)
                ::close(fd);
    }

    bool connected() const { return receiver_ >= 0; }
    bool send(std::size_t count)
    {
        // Writes in blocks of up to 64 KiB. A short write lowers count only by what was actually
        // sent.
        const std::vector<char> block(65536, 'x');
        while (count > 0) {
            const ssize_t sent = ::write(sender_, block.data(), std::min(count, block.size()));
            if (sent <= 0)
                return false;
            count -= static_cast<std::size_t>(sent);
        }
        return true;
    }
    std::size_t received() const { return received_; }

private:
    int listener_ = -1;
    int sender_ = -1;
    int receiver_ = -1;
    // Atomic because the reader thread writes it while the test thread reads it.
    std::atomic<std::size_t> received_{0};
    std::thread reader_;
};

} // namespace

TEST(NetworkUsage, LoopbackTrafficShowsInTheRates)
{
    // 16 MiB.
    constexpr std::size_t kBytes = 16 << 20;
    LoopbackSink sink;
    ASSERT_TRUE(sink.connected());

    // The start time is taken before Create so that the measured interval contains the poll's own.
    const auto start = std::chrono::steady_clock::now();
    auto usage = platform::NetworkUsage::Create();
    ASSERT_TRUE(sink.send(kBytes));
    // The poll waits until the reader has counted every byte, so all of them have crossed
    // loopback.
    ASSERT_TRUE(fixtures::eventually([&] { return sink.received() == kBytes; }));
    const auto rates = usage->Poll();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The poll's own interval lies within the one measured here, so its rates
    // times this interval cover at least the bytes sent (other traffic only
    // adds); loopback counts them both ways.
    EXPECT_GE(double(rates.bytesReceivedPerSecond) * seconds, 0.99 * kBytes);
    EXPECT_GE(double(rates.bytesSentPerSecond) * seconds, 0.99 * kBytes);
}
