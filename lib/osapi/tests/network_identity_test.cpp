#include "osapi/network_identity.h"

#include <climits>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

TEST(NetworkIdentity, PrettyHostNameElseTheHostName)
{
    char buffer[HOST_NAME_MAX + 1] = {};
    // Passing one byte less than the buffer keeps the last byte zero, so the name is terminated
    // even if gethostname truncates it without one.
    ASSERT_EQ(::gethostname(buffer, sizeof buffer - 1), 0);
    const std::string hostName = buffer;

    struct Case {
        std::optional<std::string> machineInfo; // nullopt: no file
        std::string expected;
    };
    // The key may sit on any line, and a value that is empty counts as no pretty name.
    const Case cases[] = {
        {std::nullopt, hostName},
        {"PRETTY_HOSTNAME=\"Alice's Laptop\"\nCHASSIS=laptop\n", "Alice's Laptop"},
        {"CHASSIS=laptop\nPRETTY_HOSTNAME=Build-Box\n", "Build-Box"},
        {"PRETTY_HOSTNAME='Küche'\n", "Küche"},
        {"PRETTY_HOSTNAME=\n", hostName},
        {"DEPLOYMENT=production\n", hostName},
    };
    for (auto const& c : cases) {
        fixtures::TempDir root;
        fixtures::ScopedEnv env("HELMORA_ROOT", root.path().string());
        if (c.machineInfo) {
            std::filesystem::create_directories(root / "etc");
            fixtures::writeFile(root / "etc/machine-info", *c.machineInfo);
        }
        EXPECT_EQ(osapi::systemNetworkIdentity().hostName(), c.expected) << c.machineInfo.value_or("<none>");
    }
}

TEST(NetworkIdentity, ListsTheLoopbackOfThisMachine)
{
    bool loopbackIpv4 = false;
    for (auto const& entry : osapi::systemNetworkIdentity().interfaceAddresses()) {
        EXPECT_FALSE(entry.interfaceName.empty());
        if (entry.family == osapi::InterfaceAddress::Family::IPv4 && entry.loopback &&
            entry.ipv4 == std::array<std::uint8_t, 4>{127, 0, 0, 1})
            loopbackIpv4 = true;
    }
    EXPECT_TRUE(loopbackIpv4);
}
