#pragma once
// What identifies this machine.

#include <string>

namespace osapi {

class IMachineIdentity {
public:
    virtual ~IMachineIdentity() = default;

    // The platform's serial number; empty when the machine does not tell.
    virtual std::string platformSerialNumber() const = 0;
};

// The system's: the firmware's product serial ("/sys/class/dmi/id/product_serial",
// readable by root only), else the installation's machine id ("/etc/machine-id").
// Firmware placeholders such as "To Be Filled By O.E.M." are no serial. Both
// paths go through the system root.
IMachineIdentity const& systemMachineIdentity();

} // namespace osapi
