#pragma once
// A machine that is a folder tree, for the tests that gather a system report:
// the system layer's sources made over the tree (the files under /proc, /sys
// and /etc, the desktop entries in the folders given), and the test's fakes
// where no file stands in (running applications, network, machine identity).

#include <filesystem>
#include <memory>

#include "osapi/desktop_applications.h"
#include "osapi/hardware_devices.h"
#include "osapi/machine_description.h"
#include "osapi/memory_status.h"
#include "osapi/mounted_volumes.h"
#include "osapi/process_table.h"
#include "systeminfo/system_information.h"

class MachineTree {
public:
    // The fakes must outlive the tree's machine.
    MachineTree(std::filesystem::path const& root, osapi::DesktopFolders folders,
                osapi::IRunningApplications const& running, osapi::INetworkIdentity const& network,
                osapi::IMachineIdentity const& identity)
        : machine_(osapi::createMachineDescription(root)),
          processes_(osapi::createProcessTable(root)),
          memory_(osapi::createMemoryStatus(root)),
          volumes_(osapi::createMountedVolumes(root)),
          devices_(osapi::createHardwareDevices(root)),
          desktop_(osapi::createDesktopApplications(std::move(folders))),
          running_(running),
          network_(network),
          identity_(identity)
    {
    }

    platform::SystemInformation::Sources sources() const
    {
        return {*machine_, *processes_, *memory_, *volumes_, *devices_, running_, *desktop_, network_, identity_};
    }

private:
    std::unique_ptr<osapi::IMachineDescription> machine_;
    std::unique_ptr<osapi::IProcessTable> processes_;
    std::unique_ptr<osapi::IMemoryStatus> memory_;
    std::unique_ptr<osapi::IMountedVolumes> volumes_;
    std::unique_ptr<osapi::IHardwareDevices> devices_;
    std::unique_ptr<osapi::IDesktopApplications> desktop_;
    osapi::IRunningApplications const& running_;
    osapi::INetworkIdentity const& network_;
    osapi::IMachineIdentity const& identity_;
};
