#include "osapi/processor_times.h"

#include <sstream>
#include <string_view>

#include "system_text.h"

namespace osapi {

namespace {

class LinuxProcessorTimes final : public IProcessorTimes {
public:
    explicit LinuxProcessorTimes(std::filesystem::path root) : stat_(underRoot(root, "/proc/stat")) {}

    std::optional<ProcessorTimes> read() const override
    {
        const auto text = readSystemText(stat_);
        if (!text)
            return std::nullopt;
        std::optional<ProcessorTimes> times;
        std::uint32_t processors = 0;
        std::istringstream lines(*text);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string label;
            fields >> label;
            if (label.size() > 3 && label.compare(0, 3, "cpu") == 0) {
                ++processors;
                continue;
            }
            if (label != "cpu")
                continue;
            // user nice system idle iowait irq softirq steal guest guest_nice;
            // kernels before 2.6.33 give fewer.
            std::uint64_t field[8] = {};
            int count = 0;
            while (count < 8 && fields >> field[count])
                ++count;
            if (count < 4)
                return std::nullopt;
            times = ProcessorTimes{field[0], field[1], field[2] + field[5] + field[6] + field[7],
                                   field[3] + field[4], 0};
        }
        if (times)
            times->processorCount = processors;
        return times;
    }

private:
    std::filesystem::path stat_;
};

} // namespace

IProcessorTimes const& systemProcessorTimes()
{
    static const LinuxProcessorTimes times("/");
    return times;
}

std::unique_ptr<IProcessorTimes> createProcessorTimes(std::filesystem::path root)
{
    return std::make_unique<LinuxProcessorTimes>(std::move(root));
}

} // namespace osapi
