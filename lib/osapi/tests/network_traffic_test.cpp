/*
 * createNetworkTraffic reads proc/net/dev under a root directory. It skips the two header lines
 * and gives, for each interface line, its name and the first receive and first transmit byte
 * columns. A missing file gives no value.
 */
#include "osapi/network_traffic.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

TEST(NetworkTraffic, ReadsTheReceivedAndSentBytesOfEachInterface)
{
    fixtures::TempDir root;
    // eth0's name runs into its receive count with no space, and that count is 2^64 − 1, so the
    // line must be split at the colon and the full unsigned 64-bit range kept. The line with too
    // few columns is dropped, leaving two interfaces.
    fixtures::writeTree(root.path(), {{"proc/net/dev",
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n"
        "    lo: 118368152   44592    0    0    0     0          0         0 118368150   44592    0    0    0     0       0          0\n"
        "  eth0:18446744073709551615 7 0 0 0 0 0 0 42 9 0 0 0 0 0 0\n"
        "  bad: 1 2 3\n"}});
    const auto interfaces = osapi::createNetworkTraffic(root.path())->read();
    ASSERT_TRUE(interfaces);
    ASSERT_EQ(interfaces->size(), 2u);
    EXPECT_EQ((*interfaces)[0].name, "lo");
    EXPECT_EQ((*interfaces)[0].receivedBytes, 118368152u);
    EXPECT_EQ((*interfaces)[0].sentBytes, 118368150u);
    EXPECT_EQ((*interfaces)[1].name, "eth0");
    EXPECT_EQ((*interfaces)[1].receivedBytes, 18446744073709551615u);
    EXPECT_EQ((*interfaces)[1].sentBytes, 42u);

    EXPECT_FALSE(osapi::createNetworkTraffic(root / "nowhere")->read());
}

TEST(NetworkTraffic, ThisMachineHasALoopback)
{
    const auto interfaces = osapi::systemNetworkTraffic().read();
    ASSERT_TRUE(interfaces);
    // The live table must list the loopback under the name lo.
    EXPECT_TRUE(std::any_of(interfaces->begin(), interfaces->end(), [](auto const& i) { return i.name == "lo"; }));
}
