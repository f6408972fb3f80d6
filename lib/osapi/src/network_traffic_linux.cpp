/*
 * Reads per-interface received and sent byte totals from a net/dev file located under a chosen
 * root. Each read parses the whole file and keeps only the lines that have enough counters.
 */
#include "osapi/network_traffic.h"

#include <sstream>

#include "system_text.h"

namespace osapi {

namespace {

class LinuxNetworkTraffic final : public INetworkTraffic {
public:
    explicit LinuxNetworkTraffic(std::filesystem::path root) : dev_(underRoot(root, "/proc/net/dev")) {}

    std::optional<std::vector<InterfaceTraffic>> read() const override
    {
        const auto text = readSystemText(dev_);
        if (!text)
            return std::nullopt;
        std::vector<InterfaceTraffic> interfaces;
        std::istringstream lines(*text);
        std::string line;
        // "  eth0: <8 receive counters> <8 transmit counters>"; the two header
        // lines have no colon before their first bar.
        while (std::getline(lines, line)) {
            const auto colon = line.find(':');
            // npos compares greater than any position, so a line with no bar passes the second
            // test.
            if (colon == std::string::npos || line.find('|') < colon)
                continue;
            InterfaceTraffic traffic;
            traffic.name = trimmed(std::string_view(line).substr(0, colon));
            std::istringstream counters(line.substr(colon + 1));
            // Only the first nine numbers are read: the eight receive counters and then the
            // transmit bytes.
            std::uint64_t counter[9] = {};
            int count = 0;
            while (count < 9 && counters >> counter[count])
                ++count;
            // A line with fewer than nine numbers is dropped rather than reported with zeros.
            if (count < 9)
                continue;
            traffic.receivedBytes = counter[0];
            // counter[8] is the first transmit field, the sent byte total.
            traffic.sentBytes = counter[8];
            interfaces.push_back(std::move(traffic));
        }
        return interfaces;
    }

private:
    std::filesystem::path dev_;
};

} // namespace

INetworkTraffic const& systemNetworkTraffic()
{
    static const LinuxNetworkTraffic traffic("/");
    return traffic;
}

std::unique_ptr<INetworkTraffic> createNetworkTraffic(std::filesystem::path root)
{
    return std::make_unique<LinuxNetworkTraffic>(std::move(root));
}

} // namespace osapi
