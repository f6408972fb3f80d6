/*
 * Turns cumulative per-interface byte counters into send and receive rates between polls. Each
 * Poll reads the clock and the counters, compares the counters with those kept from the previous
 * measured poll, and stores the new counters and time as the next baseline. Create polls once
 * right away, so the first Poll a caller makes already yields a rate.
 */
#include "systeminfo/network_usage.h"

#include <map>
#include <optional>

#include "osapi/network_traffic.h"

namespace platform {

namespace {

class CounterNetworkUsage final : public NetworkUsage {
public:
    CounterNetworkUsage(osapi::INetworkTraffic const& traffic, SampleClock clock)
        : traffic_(traffic), clock_(std::move(clock))
    {
    }

    TrafficInfo Poll() override
    {
        const auto now = clock_();
        const auto interfaces = traffic_.read();
        // A failed read returns zeros and leaves the baseline, the time mark and the last rates as
        // they were.
        if (!interfaces)
            return {};
        Counters counters;
        for (auto const& interface : *interfaces)
            counters[interface.name] = {interface.receivedBytes, interface.sentBytes};
        if (!lastPoll_) { // the first reading is the baseline
            baseline_ = std::move(counters);
            lastPoll_ = now;
            // The last rates are still zero at this point.
            return last_;
        }
        const auto interval = std::chrono::duration_cast<std::chrono::microseconds>(now - *lastPoll_);
        // A clock that has not moved returns the previous rates and keeps the old baseline, which
        // also keeps perSecond from dividing by zero.
        if (interval.count() <= 0)
            return last_;

        std::uint64_t received = 0;
        std::uint64_t sent = 0;
        for (auto const& [name, current] : counters) {
            const auto before = baseline_.find(name);
            // An interface missing from the baseline starts from zero, so all its counted bytes
            // fall into this interval.
            const Counter start = before == baseline_.end() ? Counter{} : before->second;
            // An interface made anew since the last poll counts from zero.
            received += current.received >= start.received ? current.received - start.received : current.received;
            sent += current.sent >= start.sent ? current.sent - start.sent : current.sent;
        }
        // Interfaces that vanished since the last poll add nothing. Example: 5,000,000 bytes
        // received over 2,000,000 µs gives 5,000,000 × 1,000,000 / 2,000,000 = 2,500,000 bytes per
        // second.
        last_ = {perSecond(sent, interval), perSecond(received, interval)};
        baseline_ = std::move(counters);
        lastPoll_ = now;
        return last_;
    }

private:
    struct Counter {
        std::uint64_t received = 0;
        std::uint64_t sent = 0;
    };
    using Counters = std::map<std::string, Counter>;

    // The quotient is cut toward zero; Poll calls this only with a positive interval.
    static std::uint64_t perSecond(std::uint64_t bytes, std::chrono::microseconds interval)
    {
        // 128 bits: bytes * 10^6 would overflow 64 bits beyond 18 TB.
        return static_cast<std::uint64_t>(static_cast<unsigned __int128>(bytes) * 1000000
                                          / static_cast<std::uint64_t>(interval.count()));
    }

    osapi::INetworkTraffic const& traffic_;
    SampleClock clock_;
    std::optional<std::chrono::steady_clock::time_point> lastPoll_;
    Counters baseline_;
    TrafficInfo last_;
};

} // namespace

std::unique_ptr<NetworkUsage> NetworkUsage::Create()
{
    return Create(osapi::systemNetworkTraffic(), steadySampleClock());
}

std::unique_ptr<NetworkUsage> NetworkUsage::Create(osapi::INetworkTraffic const& traffic, SampleClock clock)
{
    auto usage = std::make_unique<CounterNetworkUsage>(traffic, std::move(clock));
    usage->Poll();
    return usage;
}

} // namespace platform
