/*
 * Describes the running system from os-release, uname, DMI files, cpufreq or /proc/cpuinfo and the
 * boot-time clock. Files are read below `root_`, but uname and the clock always describe the
 * running kernel, whatever the root.
 */
#include "osapi/machine_description.h"

#include <sys/utsname.h>
#include <time.h>

#include <cmath>
#include <map>
#include <sstream>

#include "system_text.h"

namespace osapi {

namespace {

// The assignments of an os-release file; values lose their quotes and the
// backslashes that escape characters inside double quotes.
std::map<std::string, std::string> osReleaseFields(std::string const& text)
{
    // `NAME="A \"B\""` gives `A "B"`, while single-quoted values keep their backslashes. A
    // backslash right before the closing quote is kept, because skipping it would take the quote
    // in. A key that appears again overwrites the earlier value.
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string::npos)
            continue;
        std::string value = trimmed(std::string_view(line).substr(equals + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            const bool escapes = value.front() == '"';
            std::string unquoted;
            for (std::size_t i = 1; i + 1 < value.size(); ++i) {
                if (escapes && value[i] == '\\' && i + 2 < value.size())
                    ++i;
                unquoted += value[i];
            }
            value = std::move(unquoted);
        }
        fields[trimmed(std::string_view(line).substr(0, equals))] = std::move(value);
    }
    return fields;
}

class LinuxMachineDescription final : public IMachineDescription {
public:
    explicit LinuxMachineDescription(std::filesystem::path root) : root_(std::move(root)) {}

    // Tries PRETTY_NAME, then NAME plus VERSION, then the kernel's sysname such as "Linux".
    std::string operatingSystemName() const override
    {
        const auto release = osRelease();
        if (auto pretty = value(release, "PRETTY_NAME"); !pretty.empty())
            return pretty;
        auto name = value(release, "NAME");
        if (const auto version = value(release, "VERSION"); !name.empty() && !version.empty())
            name += " " + version;
        return name.empty() ? kernel().sysname : name;
    }

    std::string operatingSystemVersion() const override
    {
        const auto uts = kernel();
        const std::string kernelText = uts.sysname + " " + uts.release;
        const auto version = value(osRelease(), "VERSION_ID");
        // With VERSION_ID "12" this gives "12 (Linux <release>)"; without it, only the kernel
        // text.
        return version.empty() ? kernelText : version + " (" + kernelText + ")";
    }

    std::string systemModel() const override { return firstLineOf(underRoot(root_, "/sys/class/dmi/id/product_name")); }

    std::string systemManufacturer() const override
    {
        return firstLineOf(underRoot(root_, "/sys/class/dmi/id/sys_vendor"));
    }

    std::string firmwareVersion() const override
    {
        return firstLineOf(underRoot(root_, "/sys/class/dmi/id/bios_version"));
    }

    std::string architecture() const override { return kernel().machine; }

    std::uint64_t processorFrequency() const override
    {
        const auto maximum = firstLineOf(underRoot(root_, "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"));
        // cpufreq gives kilohertz: 3600000 becomes 3600000000 Hz.
        if (std::uint64_t kilohertz = 0; std::istringstream(maximum) >> kilohertz && kilohertz > 0)
            return kilohertz * 1000;
        const auto cpuinfo = readSystemText(underRoot(root_, "/proc/cpuinfo"));
        if (!cpuinfo)
            return 0;
        std::istringstream lines(*cpuinfo);
        std::string line;
        // Only the first "cpu MHz" line counts: "2400.5" gives 2400500000 Hz, and an unparsable
        // value gives 0 rather than trying later lines.
        while (std::getline(lines, line)) {
            const auto colon = line.find(':');
            if (colon == std::string::npos || trimmed(std::string_view(line).substr(0, colon)) != "cpu MHz")
                continue;
            double megahertz = 0;
            if (std::istringstream(line.substr(colon + 1)) >> megahertz && megahertz > 0)
                return static_cast<std::uint64_t>(std::llround(megahertz * 1e6));
            return 0;
        }
        return 0;
    }

    std::optional<std::chrono::microseconds> timeSinceBoot() const override
    {
        timespec now{};
        // CLOCK_BOOTTIME includes time spent suspended. The conversion truncates nanoseconds to
        // whole microseconds.
        if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
            return std::nullopt;
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::seconds(now.tv_sec)
                                                                     + std::chrono::nanoseconds(now.tv_nsec));
    }

private:
    struct Kernel {
        std::string sysname;
        std::string release;
        std::string machine;
    };

    static Kernel kernel()
    {
        utsname uts{};
        // A failed uname leaves all three fields empty.
        if (::uname(&uts) != 0)
            return {};
        return {uts.sysname, uts.release, uts.machine};
    }

    // /etc/os-release takes precedence, and /usr/lib/os-release is read only when the first cannot
    // be read.
    std::map<std::string, std::string> osRelease() const
    {
        auto text = readSystemText(underRoot(root_, "/etc/os-release"));
        if (!text)
            text = readSystemText(underRoot(root_, "/usr/lib/os-release"));
        return text ? osReleaseFields(*text) : std::map<std::string, std::string>();
    }

    static std::string value(std::map<std::string, std::string> const& fields, std::string const& key)
    {
        const auto found = fields.find(key);
        return found == fields.end() ? std::string() : found->second;
    }

    std::filesystem::path root_;
};

} // namespace

IMachineDescription const& systemMachineDescription()
{
    static const LinuxMachineDescription description("/");
    return description;
}

std::unique_ptr<IMachineDescription> createMachineDescription(std::filesystem::path root)
{
    return std::make_unique<LinuxMachineDescription>(std::move(root));
}

} // namespace osapi
