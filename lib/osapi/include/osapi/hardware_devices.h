#pragma once
// The machine's hardware devices, each filed under the name of the kind of
// device the report uses ("SPUSBDataType", "SPDisplaysDataType", ...).
//
// The Linux source reads /sys under its root:
//  - every PCI function (/sys/bus/pci/devices) except bridges, filed by its
//    class code: IDE controllers "SPParallelATADataType", SATA
//    "SPSerialATADataType", SAS "SPSASDataType", SCSI "SPParallelSCSIDataType",
//    RAID "SPHardwareRAIDDataType", display controllers "SPDisplaysDataType",
//    audio "SPAudioDataType", CardBus bridges "SPPCCardDataType", SD hosts
//    "SPCardReaderDataType", FireWire "SPFireWireDataType", USB controllers
//    "SPUSBDataType", Fibre Channel "SPFibreChannelDataType", all others
//    "SPPCIDataType". Named "<vendor> <device>" from the PCI id list
//    (/usr/share/misc/pci.ids, else /usr/share/hwdata/pci.ids, under the root),
//    else "PCI device <vendor id>:<device id>" in hexadecimal;
//  - USB devices (/sys/bus/usb/devices, root hubs and interfaces left out)
//    "SPUSBDataType", named by their "product", else "USB device
//    <idVendor>:<idProduct>";
//  - Bluetooth controllers (/sys/class/bluetooth) "SPBluetoothDataType";
//  - video capture devices (/sys/class/video4linux, one per device even when
//    it has several nodes) "SPCameraDataType", named by their "name";
//  - optical drives (/sys/class/block/sr*) "SPDiscBurningDataType", named by
//    the drive's vendor and model;
//  - memory modules the memory controller reports
//    (/sys/devices/system/edac/mc/mc*/dimm*) "SPMemoryDataType", named by
//    their "dimm_label";
//  - power supplies and batteries (/sys/class/power_supply)
//    "SPPowerDataType", named by "model_name";
//  - USB printers (/sys/class/usbmisc/lp*) "SPPrintersDataType", named by
//    their USB device's "product";
//  - Thunderbolt devices (/sys/bus/thunderbolt/devices) "SPThunderboltDataType",
//    named by "vendor_name" and "device_name".
// Where a name file is missing or empty, the device's folder name stands in.
// The list goes kind by kind in the order of kDeviceTypes; within a kind,
// devices are sorted by their folder names.

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace osapi {

// Every kind of device, in the order the list is given.
inline constexpr std::array<std::string_view, 20> kDeviceTypes = {
    "SPParallelATADataType", "SPAudioDataType",        "SPBluetoothDataType",   "SPCameraDataType",
    "SPCardReaderDataType",  "SPDiscBurningDataType",  "SPFibreChannelDataType", "SPFireWireDataType",
    "SPDisplaysDataType",    "SPHardwareRAIDDataType", "SPMemoryDataType",       "SPPCCardDataType",
    "SPPCIDataType",         "SPParallelSCSIDataType", "SPPowerDataType",        "SPPrintersDataType",
    "SPSASDataType",         "SPSerialATADataType",    "SPThunderboltDataType",  "SPUSBDataType",
};

struct HardwareDevice {
    std::string name; // UTF-8
    std::string type; // one of kDeviceTypes
};

class IHardwareDevices {
public:
    virtual ~IHardwareDevices() = default;

    virtual std::vector<HardwareDevice> devices() const = 0;
};

// The machine's.
IHardwareDevices const& systemHardwareDevices();
// Under `root`, for a folder tree that stands in for the machine's.
std::unique_ptr<IHardwareDevices> createHardwareDevices(std::filesystem::path root);

} // namespace osapi
