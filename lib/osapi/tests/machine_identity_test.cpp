/*
 * platformSerialNumber prefers the firmware product serial, trimmed of surrounding whitespace.
 * When that serial is missing, blank or a placeholder such as "Default string" or "0", the machine
 * id under the system root is used, and with neither the answer is empty.
 */
#include "osapi/machine_identity.h"

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

TEST(MachineIdentity, FirmwareSerialElseMachineId)
{
    struct Case {
        std::optional<std::string> productSerial; // nullopt: no file
        std::optional<std::string> machineId;
        const char* expected;
    };
    const Case cases[] = {
        {"C02XK1ABJG5H\n", "0123456789abcdef0123456789abcdef\n", "C02XK1ABJG5H"},
        {"  VMware-56 4d 12  \n", std::nullopt, "VMware-56 4d 12"},
        {std::nullopt, "0123456789abcdef0123456789abcdef\n", "0123456789abcdef0123456789abcdef"},
        {"\n", "feedface\n", "feedface"},
        {"To Be Filled By O.E.M.\n", "feedface\n", "feedface"}, // placeholders are no serial
        {"Default string\n", "feedface\n", "feedface"},
        {"0\n", "feedface\n", "feedface"},
        {std::nullopt, std::nullopt, ""},
    };
    for (auto const& c : cases) {
        fixtures::TempDir root;
        fixtures::ScopedEnv env("HELMORA_ROOT", root.path().string());
        if (c.productSerial) {
            std::filesystem::create_directories(root / "sys/class/dmi/id");
            fixtures::writeFile(root / "sys/class/dmi/id/product_serial", *c.productSerial);
        }
        if (c.machineId) {
            std::filesystem::create_directories(root / "etc");
            fixtures::writeFile(root / "etc/machine-id", *c.machineId);
        }
        // The identity is asked again in each case, and its answer must follow that case's root,
        // so no earlier case's value may carry over.
        EXPECT_EQ(osapi::systemMachineIdentity().platformSerialNumber(), c.expected)
            << c.productSerial.value_or("<none>");
    }
}
