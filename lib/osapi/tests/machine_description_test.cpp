/*
 * Tests the machine description built over a root directory. The operating system name and version
 * come from os-release files, and the architecture from uname. Model, maker and firmware version
 * come from the firmware-table files under sys, and the processor frequency from cpufreq or
 * cpuinfo. Each case writes a small tree under a temporary root, so only the listed files exist.
 * The live kernel's name and release are read because the description puts them into the version.
 */
#include "osapi/machine_description.h"

#include <sys/utsname.h>
#include <time.h>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace {

// The live kernel's uname fields, from which the expected names, versions and architecture are
// built.
utsname kernel()
{
    utsname uts{};
    ::uname(&uts);
    return uts;
}

} // namespace

TEST(MachineDescription, NamesTheOperatingSystemFromItsReleaseFile)
{
    const auto uts = kernel();
    const std::string kernelText = std::string(uts.sysname) + " " + uts.release;
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        std::string name;
        std::string version;
    };
    // The name is PRETTY_NAME when present, otherwise NAME and VERSION joined with quotes and
    // backslash escapes undone. The version is VERSION_ID followed by the kernel text in
    // parentheses, or the kernel text alone without VERSION_ID. usr/lib/os-release is read when
    // etc has none, and with no file the name is the kernel's sysname.
    const Case cases[] = {
        {"a usual release file",
         {{"etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                             "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n"}},
         "Debian GNU/Linux 12 (bookworm)", "12 (" + kernelText + ")"},
        {"name and version without a pretty name, quotes and escapes",
         {{"etc/os-release", "# comment\nNAME='Example OS'\nVERSION=\"2 \\\"Mountain\\\"\"\nVERSION_ID=2.1\n"}},
         "Example OS 2 \"Mountain\"", "2.1 (" + kernelText + ")"},
        {"the vendor's copy when /etc has none",
         {{"usr/lib/os-release", "PRETTY_NAME=Fallback\n"}}, "Fallback", kernelText},
        {"no release file: the kernel", {}, uts.sysname, kernelText},
    };
    for (auto const& c : cases) {
        fixtures::TempDir root;
        fixtures::writeTree(root.path(), c.files);
        const auto description = osapi::createMachineDescription(root.path());
        EXPECT_EQ(description->operatingSystemName(), c.name) << c.what;
        EXPECT_EQ(description->operatingSystemVersion(), c.version) << c.what;
        EXPECT_EQ(description->architecture(), uts.machine) << c.what;
    }
}

TEST(MachineDescription, ReadsTheFirmwareTableAndTheClockFrequency)
{
    fixtures::TempDir root;
    fixtures::writeTree(root.path(), {
        {"sys/class/dmi/id/product_name", "ThinkPad X1 Carbon Gen 9\n"},
        {"sys/class/dmi/id/sys_vendor", "LENOVO\n"},
        {"sys/class/dmi/id/bios_version", " N32ET75W (1.51 ) \n"},
        {"proc/cpuinfo", "processor\t: 0\nmodel name\t: Example\ncpu MHz\t\t: 2999.998\n\nprocessor\t: 1\ncpu MHz : 1200\n"},
    });
    const auto description = osapi::createMachineDescription(root.path());
    // The first processor block's cpu MHz of 2999.998 becomes 2999998000 Hz, and the second
    // block's 1200 is ignored. The firmware version loses the spaces at its ends but keeps those
    // inside.
    EXPECT_EQ(description->systemModel(), "ThinkPad X1 Carbon Gen 9");
    EXPECT_EQ(description->systemManufacturer(), "LENOVO");
    EXPECT_EQ(description->firmwareVersion(), "N32ET75W (1.51 )");
    EXPECT_EQ(description->processorFrequency(), 2999998000u);

    // Once cpuinfo_max_freq exists it wins: 4800000 kHz gives 4800000000 Hz. The same description
    // object sees the new file, so the frequency is read when asked rather than when the object is
    // made.
    fixtures::writeTree(root.path(), {{"sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "4800000\n"}});
    EXPECT_EQ(description->processorFrequency(), 4800000000u);

    fixtures::TempDir bare;
    // With no files at all, the text fields are empty and the frequency is 0.
    const auto nothing = osapi::createMachineDescription(bare.path());
    EXPECT_EQ(nothing->systemModel(), "");
    EXPECT_EQ(nothing->systemManufacturer(), "");
    EXPECT_EQ(nothing->firmwareVersion(), "");
    EXPECT_EQ(nothing->processorFrequency(), 0u);
}

TEST(MachineDescription, TheTimeSinceBootIsTheBootClocks)
{
    timespec before{};
    ::clock_gettime(CLOCK_BOOTTIME, &before);
    // timeSinceBoot is bracketed by two boot-clock reads; the upper bound adds one second because
    // only the whole seconds of the later read are compared.
    const auto uptime = osapi::systemMachineDescription().timeSinceBoot();
    timespec after{};
    ::clock_gettime(CLOCK_BOOTTIME, &after);
    ASSERT_TRUE(uptime);
    EXPECT_GE(*uptime, std::chrono::seconds(before.tv_sec));
    EXPECT_LE(*uptime, std::chrono::seconds(after.tv_sec + 1));
}
