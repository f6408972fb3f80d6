/*
 * Lists the machine's hardware by reading sysfs folders below a root path, plus a PCI id list for
 * PCI names, and returns each device as a name and a type string. Each add* helper appends `Found`
 * entries to one shared vector, and a missing folder simply adds nothing. `devices()` then
 * stable-sorts the entries by the type's position in `kDeviceTypes` and by folder name. Entries
 * with no name fall back to their folder's last part. `systemHardwareDevices` reads below "/",
 * while `createHardwareDevices` reads below any given root.
 */
#include "osapi/hardware_devices.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include "system_text.h"

namespace osapi {

namespace {

namespace fs = std::filesystem;

// One device before sorting; `type` views a string literal, so it stays valid after the helper
// that made it returns.
struct Found {
    std::string_view type;
    // Also the fallback name when `name` is empty; memory modules store "mc0/dimm0" here.
    std::string folder; // orders the devices of one kind
    std::string name;
};

// The names in `folder`, sorted; none when it is missing.
std::vector<std::string> folderNames(fs::path const& folder)
{
    // The error_code overloads keep a missing or unreadable folder from throwing; the loop stops
    // at the first error and keeps the names read so far.
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    // Sorting makes the listing independent of the order the kernel returns entries in.
    std::sort(names.begin(), names.end());
    return names;
}

// Inserts the space only between two non-empty parts: ("Acme", "") gives "Acme" and ("", "") gives
// "".
std::string joined(std::string const& first, std::string const& second)
{
    if (first.empty() || second.empty())
        return first + second;
    return first + " " + second;
}

// ---- PCI ----

// "0x8086" as "8086".
std::string hexId(fs::path const& file)
{
    auto text = firstLineOf(file);
    // Only a lowercase "0x" prefix is removed; compare on a shorter string just reports a
    // mismatch.
    if (text.compare(0, 2, "0x") == 0)
        text.erase(0, 2);
    // Lowercasing makes the ids match the lowercase hex used as keys in the PCI id list.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// `classCode` is the 24-bit PCI class: base class in bits 16-23, subclass in bits 8-15, and the
// low byte is ignored. For example, 0x010601 gives base 0x01 and sub 0x06, which is the serial ATA
// type. An empty result means the function is skipped, and anything unmatched falls through to the
// generic PCI type.
std::string_view pciType(std::uint32_t classCode)
{
    const std::uint32_t base = classCode >> 16;
    const std::uint32_t sub = (classCode >> 8) & 0xff;
    switch (base) {
    case 0x01:
        switch (sub) {
        case 0x00: return "SPParallelSCSIDataType";
        case 0x01: return "SPParallelATADataType";
        case 0x04: return "SPHardwareRAIDDataType";
        case 0x06: return "SPSerialATADataType";
        case 0x07: return "SPSASDataType";
        }
        break;
    case 0x03:
        return "SPDisplaysDataType";
    case 0x04:
        if (sub == 0x01 || sub == 0x03)
            return "SPAudioDataType";
        break;
    case 0x06:
        return sub == 0x07 ? "SPPCCardDataType" : ""; // other bridges are no devices of their own
    case 0x08:
        if (sub == 0x05)
            return "SPCardReaderDataType";
        break;
    case 0x0c:
        switch (sub) {
        case 0x00: return "SPFireWireDataType";
        case 0x03: return "SPUSBDataType";
        case 0x04: return "SPFibreChannelDataType";
        }
        break;
    }
    return "SPPCIDataType";
}

// Vendor names by id and device names by "vendor:device", for the ids asked
// for, from a PCI id list ("vvvv  Vendor" lines, each followed by
// "\tdddd  Device" lines; the device classes come last, from "C ").
struct PciNames {
    std::map<std::string, std::string> vendors;
    std::map<std::string, std::string> devices;
};

// Reads the first of two list locations that exists and stops at the "C " class section. A line
// without a leading tab sets the current vendor, so "8086  Intel" yields id "8086" with the name
// trimmed from offset 4. A single-tab line "\t1234  Foo" yields device "1234" with the name taken
// from offset 5. Double-tab subsystem lines are skipped by the `line[1]` check, and only ids in
// `wanted` are stored.
PciNames pciNames(fs::path const& root, std::set<std::pair<std::string, std::string>> const& wanted)
{
    PciNames names;
    auto text = readSystemText(underRoot(root, "/usr/share/misc/pci.ids"));
    if (!text)
        text = readSystemText(underRoot(root, "/usr/share/hwdata/pci.ids"));
    if (!text)
        return names;
    std::set<std::string> wantedVendors;
    for (auto const& [vendor, device] : wanted)
        wantedVendors.insert(vendor);
    std::istringstream lines(*text);
    std::string line;
    std::string vendor;
    while (std::getline(lines, line)) {
        if (line.empty() || line.front() == '#')
            continue;
        if (line.compare(0, 2, "C ") == 0)
            break;
        if (line.front() != '\t') {
            // The current vendor changes on every vendor line, even unwanted ones, so the device
            // lines that follow are never credited to an earlier vendor.
            vendor = line.substr(0, 4);
            if (wantedVendors.count(vendor) && line.size() > 4)
                names.vendors[vendor] = trimmed(std::string_view(line).substr(4));
        } else if (line.size() > 5 && line[1] != '\t') {
            const auto device = line.substr(1, 4);
            if (wanted.count({vendor, device}))
                names.devices[vendor + ":" + device] = trimmed(std::string_view(line).substr(5));
        }
    }
    return names;
}

// Works in two passes, first collecting every function and its ids and then reading the id list
// once for all of them. When no function qualifies, the list is never read.
void addPciDevices(fs::path const& root, std::vector<Found>& found)
{
    const auto folder = underRoot(root, "/sys/bus/pci/devices");
    struct Function {
        std::string folder;
        std::string_view type;
        std::string vendor;
        std::string device;
    };
    std::vector<Function> functions;
    std::set<std::pair<std::string, std::string>> ids;
    for (auto const& name : folderNames(folder)) {
        std::uint32_t classCode = 0;
        // If the class text does not parse, `classCode` stays 0; base 0 matches no case, so the
        // function counts as a generic PCI device.
        std::istringstream(hexId(folder / name / "class")) >> std::hex >> classCode;
        const auto type = pciType(classCode);
        if (type.empty())
            continue;
        Function function{name, type, hexId(folder / name / "vendor"), hexId(folder / name / "device")};
        ids.emplace(function.vendor, function.device);
        functions.push_back(std::move(function));
    }
    if (functions.empty())
        return;
    const auto names = pciNames(root, ids);
    for (auto const& function : functions) {
        const auto vendor = names.vendors.find(function.vendor);
        const auto device = names.devices.find(function.vendor + ":" + function.device);
        // Both names must be found; otherwise the name becomes e.g. "PCI device 8086:1234".
        std::string name = vendor != names.vendors.end() && device != names.devices.end()
                               ? vendor->second + " " + device->second
                               : "PCI device " + function.vendor + ":" + function.device;
        found.push_back({function.type, function.folder, std::move(name)});
    }
}

// ---- the others ----

void addUsbDevices(fs::path const& root, std::vector<Found>& found)
{
    const auto folder = underRoot(root, "/sys/bus/usb/devices");
    for (auto const& name : folderNames(folder)) {
        // "usb1" is a root hub, "1-1:1.0" an interface of device "1-1".
        if (name.compare(0, 3, "usb") == 0 || name.find(':') != std::string::npos)
            continue;
        // Devices with no product string are named by their ids, e.g. "USB device 046d:c52b".
        auto product = firstLineOf(folder / name / "product");
        if (product.empty())
            product = "USB device " + firstLineOf(folder / name / "idVendor") + ":"
                      + firstLineOf(folder / name / "idProduct");
        found.push_back({"SPUSBDataType", name, std::move(product)});
    }
}

void addCameras(fs::path const& root, std::vector<Found>& found)
{
    const auto folder = underRoot(root, "/sys/class/video4linux");
    std::set<fs::path> devices;
    for (auto const& name : folderNames(folder)) {
        // A camera often has several nodes (capture, metadata); list it once.
        std::error_code error;
        // Several nodes that resolve to the same device folder are counted once.
        const auto device = fs::canonical(folder / name / "device", error);
        // If the link cannot be resolved, the node is listed anyway rather than dropped.
        if (!error && !devices.insert(device).second)
            continue;
        found.push_back({"SPCameraDataType", name, firstLineOf(folder / name / "name")});
    }
}

void addOpticalDrives(fs::path const& root, std::vector<Found>& found)
{
    const auto folder = underRoot(root, "/sys/class/block");
    // "sr" block devices are the SCSI CD-ROM nodes; their name joins the vendor and model files.
    for (auto const& name : folderNames(folder))
        if (name.compare(0, 2, "sr") == 0)
            found.push_back({"SPDiscBurningDataType", name,
                             joined(firstLineOf(folder / name / "device/vendor"),
                                    firstLineOf(folder / name / "device/model"))});
}

void addMemoryModules(fs::path const& root, std::vector<Found>& found)
{
    const auto folder = underRoot(root, "/sys/devices/system/edac/mc");
    // Only "mc*" controllers and their "dimm*" entries count; the folder key "mc0/dimm1" keeps
    // modules of different controllers apart.
    for (auto const& controller : folderNames(folder)) {
        if (controller.compare(0, 2, "mc") != 0)
            continue;
        for (auto const& module : folderNames(folder / controller))
            if (module.compare(0, 4, "dimm") == 0)
                found.push_back({"SPMemoryDataType", controller + "/" + module,
                                 firstLineOf(folder / controller / module / "dimm_label")});
    }
}

void addThunderboltDevices(fs::path const& root, std::vector<Found>& found)
{
    const auto folder = underRoot(root, "/sys/bus/thunderbolt/devices");
    for (auto const& name : folderNames(folder)) {
        // Domains and links carry no device name.
        std::error_code error;
        // An error while checking counts as absent, so the entry is skipped.
        if (!fs::exists(folder / name / "device_name", error))
            continue;
        found.push_back({"SPThunderboltDataType", name,
                         joined(firstLineOf(folder / name / "vendor_name"),
                                firstLineOf(folder / name / "device_name"))});
    }
}

// Every entry of a class folder, named by one file of it.
void addClassDevices(fs::path const& root, std::string_view classFolder, std::string_view prefix,
                     std::string_view nameFile, std::string_view type, std::vector<Found>& found)
{
    const auto folder = underRoot(root, classFolder);
    for (auto const& name : folderNames(folder)) {
        // An empty prefix matches every name, because comparing zero characters always gives
        // equality.
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        // An empty `nameFile` leaves the name empty, so the folder name is used later.
        found.push_back({type, name, nameFile.empty() ? std::string() : firstLineOf(folder / name / nameFile)});
    }
}

class LinuxHardwareDevices final : public IHardwareDevices {
public:
    explicit LinuxHardwareDevices(fs::path root) : root_(std::move(root)) {}

    std::vector<HardwareDevice> devices() const override
    {
        std::vector<Found> found;
        addPciDevices(root_, found);
        addUsbDevices(root_, found);
        addCameras(root_, found);
        addOpticalDrives(root_, found);
        addMemoryModules(root_, found);
        addThunderboltDevices(root_, found);
        addClassDevices(root_, "/sys/class/power_supply", "", "model_name", "SPPowerDataType", found);
        // "device/../product" reads the product string of the parent of the printer's device
        // folder.
        addClassDevices(root_, "/sys/class/usbmisc", "lp", "device/../product", "SPPrintersDataType", found);
        // Bluetooth connections ("hci0:12") are no controllers.
        const auto bluetooth = underRoot(root_, "/sys/class/bluetooth");
        // Controllers carry no name file here, so each one is later named by its folder, e.g.
        // "hci0".
        for (auto const& name : folderNames(bluetooth))
            if (name.find(':') == std::string::npos)
                found.push_back({"SPBluetoothDataType", name, std::string()});

        // A type missing from `kDeviceTypes` ranks as its size, so it sorts after every listed
        // type.
        const auto rank = [](std::string_view type) {
            return std::find(kDeviceTypes.begin(), kDeviceTypes.end(), type) - kDeviceTypes.begin();
        };
        // The sort is by type rank, then by folder text compared character by character, so "1-10"
        // sorts before "1-2". The stable sort keeps the insertion order of fully equal keys.
        std::stable_sort(found.begin(), found.end(), [&](Found const& a, Found const& b) {
            return std::make_pair(rank(a.type), std::string_view(a.folder))
                   < std::make_pair(rank(b.type), std::string_view(b.folder));
        });
        std::vector<HardwareDevice> devices;
        devices.reserve(found.size());
        for (auto& device : found) {
            // When there is no '/', rfind gives npos and npos + 1 wraps to 0, so the whole folder
            // is kept; "mc0/dimm1" becomes "dimm1".
            auto name = device.name.empty() ? device.folder.substr(device.folder.rfind('/') + 1) : device.name;
            devices.push_back({std::move(name), std::string(device.type)});
        }
        return devices;
    }

private:
    fs::path root_;
};

} // namespace

IHardwareDevices const& systemHardwareDevices()
{
    // Built once, on first call, and shared by every later caller.
    static const LinuxHardwareDevices devices("/");
    return devices;
}

std::unique_ptr<IHardwareDevices> createHardwareDevices(std::filesystem::path root)
{
    return std::make_unique<LinuxHardwareDevices>(std::move(root));
}

} // namespace osapi
