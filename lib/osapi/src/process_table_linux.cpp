#include "osapi/process_table.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>

#include "system_text.h"

namespace osapi {

namespace {

std::optional<pid_t> pidOf(std::string_view name)
{
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0)
        return std::nullopt;
    return pid;
}

// The fields of a "stat" line after the command name, which is in brackets
// and may itself hold blanks and brackets: the first is the state (field 3).
std::vector<std::string_view> fieldsAfterName(std::string_view stat)
{
    std::vector<std::string_view> fields;
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos)
        return fields;
    std::string_view rest = stat.substr(close + 1);
    while (!rest.empty()) {
        const auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        const auto end = std::min(rest.find_first_of(" \n"), rest.size());
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    return fields;
}

std::uint64_t number(std::string_view text)
{
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

class LinuxProcessTable final : public IProcessTable {
public:
    explicit LinuxProcessTable(std::filesystem::path root)
        : proc_(underRoot(root, "/proc")),
          pageSize_(static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE))),
          ticksPerSecond_(static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK)))
    {
    }

    std::optional<std::vector<ProcessEntry>> processes() const override
    {
        std::error_code error;
        std::filesystem::directory_iterator folders(proc_, error);
        if (error)
            return std::nullopt;
        std::vector<pid_t> pids;
        for (auto const& folder : folders)
            if (auto pid = pidOf(folder.path().filename().native()))
                pids.push_back(*pid);
        std::sort(pids.begin(), pids.end());

        std::vector<ProcessEntry> entries;
        entries.reserve(pids.size());
        for (const pid_t pid : pids)
            if (auto entry = read(pid))
                entries.push_back(std::move(*entry));
        return entries;
    }

    std::string executablePath(pid_t pid) const override
    {
        std::error_code error;
        auto target = std::filesystem::read_symlink(proc_ / std::to_string(pid) / "exe", error);
        return error ? std::string() : target.string();
    }

private:
    std::optional<ProcessEntry> read(pid_t pid) const
    {
        const auto stat = readSystemText(proc_ / std::to_string(pid) / "stat");
        if (!stat)
            return std::nullopt; // it has ended
        const auto fields = fieldsAfterName(*stat);
        // state is field 3; utime 14, stime 15, starttime 22, vsize 23, rss 24.
        constexpr std::size_t kFirst = 3;
        if (fields.size() <= 24 - kFirst)
            return std::nullopt;
        const auto field = [&](std::size_t number) { return fields[number - kFirst]; };
        const std::uint64_t ticks = number(field(14)) + number(field(15));
        ProcessEntry entry;
        entry.pid = pid;
        entry.startTime = number(field(22));
        entry.executablePath = executablePath(pid);
        entry.virtualBytes = number(field(23));
        entry.residentBytes = number(field(24)) * pageSize_;
        entry.processorTime = std::chrono::microseconds(ticks * 1000000 / ticksPerSecond_);
        return entry;
    }

    std::filesystem::path proc_;
    std::uint64_t pageSize_;
    std::uint64_t ticksPerSecond_;
};

} // namespace

IProcessTable const& systemProcessTable()
{
    static const LinuxProcessTable table("/");
    return table;
}

std::unique_ptr<IProcessTable> createProcessTable(std::filesystem::path root)
{
    return std::make_unique<LinuxProcessTable>(std::move(root));
}

} // namespace osapi
