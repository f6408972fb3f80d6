#include "osapi/process_table.h"

#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

using namespace std::chrono_literals;

namespace {

// A stat line with the fields the table reads: utime 14, stime 15,
// starttime 22, vsize 23, rss 24.
std::string statLine(pid_t pid, std::string const& name, int utime, int stime, int start, long vsize, long rss)
{
    return std::to_string(pid) + " (" + name + ") S 1 1 1 0 -1 4194560 100 0 0 0 " + std::to_string(utime) + " "
           + std::to_string(stime) + " 0 0 20 0 1 0 " + std::to_string(start) + " " + std::to_string(vsize) + " "
           + std::to_string(rss) + " 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
}

} // namespace

TEST(ProcessTable, ReadsEveryProcessOfTheTreeInPidOrder)
{
    const auto ticks = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    const auto pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    fixtures::TempDir root;
    fixtures::writeTree(root.path(), {
        {"proc/42/stat", statLine(42, "odd) name (x", 150, 50, 1234, 1 << 20, 10)},
        {"proc/7/stat", statLine(7, "editor", 0, 0, 5, 4096, 1)},
        {"proc/9/stat", statLine(9, "kworker/0:1", 3, 4, 6, 0, 0)},
        {"proc/11/stat", "11 (cut"},           // unreadable: left out
        {"proc/self/stat", statLine(1, "x", 0, 0, 0, 0, 0)}, // not a pid
        {"proc/stat", "cpu 1 2 3 4\n"},
    });
    std::filesystem::create_symlink("/usr/bin/editor", root / "proc/7/exe");
    std::filesystem::create_symlink("/opt/odd name/bin (deleted)", root / "proc/42/exe");
    std::filesystem::create_directories(root / "proc/12"); // ended while listed: no stat

    const auto table = osapi::createProcessTable(root.path());
    const auto processes = table->processes();
    ASSERT_TRUE(processes);
    ASSERT_EQ(processes->size(), 3u);

    auto const& editor = (*processes)[0];
    EXPECT_EQ(editor.pid, 7);
    EXPECT_EQ(editor.executablePath, "/usr/bin/editor");
    EXPECT_EQ(editor.startTime, 5u);
    EXPECT_EQ(editor.virtualBytes, 4096u);
    EXPECT_EQ(editor.residentBytes, pageSize);
    EXPECT_EQ(editor.processorTime, 0us);

    auto const& kernelThread = (*processes)[1];
    EXPECT_EQ(kernelThread.pid, 9);
    EXPECT_EQ(kernelThread.executablePath, "");
    EXPECT_EQ(kernelThread.processorTime, std::chrono::microseconds(7 * 1000000 / ticks));

    auto const& odd = (*processes)[2];
    EXPECT_EQ(odd.pid, 42);
    EXPECT_EQ(odd.executablePath, "/opt/odd name/bin (deleted)");
    EXPECT_EQ(odd.startTime, 1234u);
    EXPECT_EQ(odd.virtualBytes, 1u << 20);
    EXPECT_EQ(odd.residentBytes, 10 * pageSize);
    EXPECT_EQ(odd.processorTime, std::chrono::microseconds(200 * 1000000 / ticks));

    EXPECT_EQ(table->executablePath(7), "/usr/bin/editor");
    EXPECT_EQ(table->executablePath(8), "");

    EXPECT_FALSE(osapi::createProcessTable(root / "nowhere")->processes());
}

TEST(ProcessTable, ListsThisProcessWithItsExecutableAndMemory)
{
    const auto processes = osapi::systemProcessTable().processes();
    ASSERT_TRUE(processes);
    const auto self = std::find_if(processes->begin(), processes->end(),
                                   [](auto const& entry) { return entry.pid == ::getpid(); });
    ASSERT_NE(self, processes->end());
    EXPECT_EQ(self->executablePath, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_GT(self->residentBytes, 0u);
    EXPECT_GE(self->virtualBytes, self->residentBytes);
    EXPECT_GT(self->startTime, 0u);
    EXPECT_TRUE(std::is_sorted(processes->begin(), processes->end(),
                               [](auto const& a, auto const& b) { return a.pid < b.pid; }));
}
