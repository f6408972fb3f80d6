/*
 * Builds a fake root directory of sysfs and pci.ids files, lets createHardwareDevices read it, and
 * compares the resulting (type, name) pairs with a fixed list. Names are taken from pci.ids when
 * the vendor and device are listed there, from sysfs name files otherwise, or built from the raw
 * ids. Some entries are deliberately left out of the expected list: hubs, interfaces, duplicates,
 * bridges and plain disks. A second test runs the real system scan and checks only that every type
 * is known and every name is set.
 */
#include "osapi/hardware_devices.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace {

// Writes the class, vendor and device files of one PCI function under its bus address, each ending
// in a newline as sysfs files do.
std::map<std::string, std::string> pciFunction(std::string const& address, std::string const& classCode,
                                               std::string const& vendor, std::string const& device)
{
    const std::string folder = "sys/bus/pci/devices/" + address + "/";
    return {{folder + "class", classCode + "\n"}, {folder + "vendor", vendor + "\n"}, {folder + "device", device + "\n"}};
}

// Parent directories are created first because some link sites, such as usbmisc/lp0, get no file
// from writeTree.
void link(std::filesystem::path const& target, std::filesystem::path const& at)
{
    std::filesystem::create_directories(at.parent_path());
    std::filesystem::create_symlink(target, at);
}

} // namespace

TEST(HardwareDevices, FilesEachDeviceUnderItsKindInTheReportsOrder)
{
    fixtures::TempDir root;
    // usb1 (a root hub), the interface 1-1:1.0, sda, hci0:11, domain0 and the host bridge below
    // must not appear in the result. video0 and video1 point at one device and are expected once.
    std::map<std::string, std::string> files = {
        {"usr/share/misc/pci.ids", "# PCI ids\n1234  Example Corp\n\t1111  Example Graphics\n"
                                   "\t\t1234 0001  Subsystem thing\n\t2222  Example Audio\n"
                                   "8086  Intel Corporation\n\t0d57  Host bridge\n"
                                   "C 00  Unclassified device\n\t00  Non-VGA unclassified device\n"},
        {"sys/bus/usb/devices/usb1/product", "xHCI Host Controller\n"},
        {"sys/bus/usb/devices/1-1/product", "USB Keyboard\n"},
        {"sys/bus/usb/devices/1-1:1.0/bInterfaceClass", "03\n"},
        {"sys/bus/usb/devices/1-2/idVendor", "046d\n"},
        {"sys/bus/usb/devices/1-2/idProduct", "c52b\n"},
        {"sys/class/video4linux/video0/name", "Integrated Camera\n"},
        {"sys/class/video4linux/video1/name", "Integrated Camera\n"},
        {"sys/class/video4linux/video2/name", "Other cam\n"},
        {"sys/devices/cam/uevent", ""},
        {"sys/devices/cam2/uevent", ""},
        {"sys/class/block/sr0/device/vendor", "HL-DT-ST\n"},
        {"sys/class/block/sr0/device/model", "DVD+-RW GT80N   \n"},
        {"sys/class/block/sda/device/model", "Disk\n"},
        {"sys/class/power_supply/AC/online", "1\n"},
        {"sys/class/power_supply/BAT0/model_name", "5B10W13975\n"},
        {"sys/class/bluetooth/hci0/uevent", ""},
        {"sys/class/bluetooth/hci0:11/uevent", ""},
        {"sys/devices/system/edac/mc/mc0/dimm0/dimm_label", "CPU_SrcID#0_Ha#0_Chan#0_DIMM#0\n"},
        {"sys/devices/system/edac/mc/mc0/dimm1/dimm_label", "\n"},
        {"sys/devices/usb/1-3/product", "LaserJet 1020\n"},
        {"sys/devices/usb/1-3/1-3:1.0/uevent", ""},
        {"sys/bus/thunderbolt/devices/domain0/uevent", ""},
        {"sys/bus/thunderbolt/devices/0-1/vendor_name", "Apple, Inc.\n"},
        {"sys/bus/thunderbolt/devices/0-1/device_name", "Thunderbolt Display\n"},
    };
    // Only 1234:1111 and 1234:2222 are named in pci.ids, so they become "Example Corp Example
    // Graphics" and "Example Corp Example Audio". The others fall back to "PCI device
    // vendor:device" in lower case, so 104C:AC56 is expected as 104c:ac56.
    for (auto const& function : {pciFunction("0000:00:00.0", "0x060000", "0x8086", "0x0d57"), // host bridge
                                 pciFunction("0000:00:01.0", "0x030000", "0x1234", "0x1111"),
                                 pciFunction("0000:00:02.0", "0x010601", "0x8086", "0x2922"),
                                 pciFunction("0000:00:03.0", "0x020000", "0x1af4", "0x1041"),
                                 pciFunction("0000:00:04.0", "0x0c0330", "0x1b36", "0x000d"),
                                 pciFunction("0000:00:05.0", "0x040300", "0x1234", "0x2222"),
                                 pciFunction("0000:00:06.0", "0x060700", "0x104C", "0xAC56")})
        files.insert(function.begin(), function.end());
    fixtures::writeTree(root.path(), files);
    // Relative targets resolve from the link's directory, so three steps up from
    // sys/class/video4linux/video0 reach sys, and the link lands on sys/devices/cam.
    link("../../../devices/cam", root / "sys/class/video4linux/video0/device");
    link("../../../devices/cam", root / "sys/class/video4linux/video1/device");
    link("../../../devices/cam2", root / "sys/class/video4linux/video2/device");
    // The printer is found through its usbmisc link to an interface, yet its expected name
    // "LaserJet 1020" is the product of the parent 1-3.
    link("../../../devices/usb/1-3/1-3:1.0", root / "sys/class/usbmisc/lp0/device");

    std::vector<std::pair<std::string, std::string>> listed;
    for (auto const& device : osapi::createHardwareDevices(root.path())->devices())
        listed.emplace_back(device.type, device.name);
    // The expected list runs through the types in the order of their names, but keeps discovery
    // order within a type, so "AC" comes before "5B10W13975". An empty dimm_label falls back to
    // the directory name "dimm1", and 1-2, which has no product file, becomes "USB device
    // 046d:c52b".
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"SPAudioDataType", "Example Corp Example Audio"},
        {"SPBluetoothDataType", "hci0"},
        {"SPCameraDataType", "Integrated Camera"},
        {"SPCameraDataType", "Other cam"},
        {"SPDiscBurningDataType", "HL-DT-ST DVD+-RW GT80N"},
        {"SPDisplaysDataType", "Example Corp Example Graphics"},
        {"SPMemoryDataType", "CPU_SrcID#0_Ha#0_Chan#0_DIMM#0"},
        {"SPMemoryDataType", "dimm1"},
        {"SPPCCardDataType", "PCI device 104c:ac56"},
        {"SPPCIDataType", "PCI device 1af4:1041"},
        {"SPPowerDataType", "AC"},
        {"SPPowerDataType", "5B10W13975"},
        {"SPPrintersDataType", "LaserJet 1020"},
        {"SPSerialATADataType", "PCI device 8086:2922"},
        {"SPThunderboltDataType", "Apple, Inc. Thunderbolt Display"},
        {"SPUSBDataType", "PCI device 1b36:000d"},
        {"SPUSBDataType", "USB Keyboard"},
        {"SPUSBDataType", "USB device 046d:c52b"},
    };
    EXPECT_EQ(listed, expected);

    // A root with none of the expected files yields an empty list rather than a failure.
    fixtures::TempDir bare;
    EXPECT_TRUE(osapi::createHardwareDevices(bare.path())->devices().empty());
}

TEST(HardwareDevices, EveryDeviceOfThisMachineHasAKindAndAName)
{
    // This runs against the real machine, so it checks only that each type is one of kDeviceTypes
    // and that no name is empty.
    for (auto const& device : osapi::systemHardwareDevices().devices()) {
        EXPECT_NE(std::find(osapi::kDeviceTypes.begin(), osapi::kDeviceTypes.end(), device.type),
                  osapi::kDeviceTypes.end());
        EXPECT_FALSE(device.name.empty()) << device.type;
    }
}
