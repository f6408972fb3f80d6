/*
 * Checks how AddressInfo turns what a network identity and a machine identity report into MAC
 * addresses, IPv4 addresses, a host name and a serial number. The fixture gives AddressInfo two
 * table-driven fakes, TableNetwork and FixedMachine, whose public fields a test rewrites between
 * calls. Each call on info reflects the fakes' current contents, so one fixture serves several
 * tables in a row. One test instead builds AddressInfo on the real machine and compares its lists
 * with the kernel's files under /sys/class/net. The last test reads the system UUID from a
 * machine-id file under a temporary root.
 */
#include "service-runtime/network/address_info.h"

#include <fstream>
#include <ifaddrs.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <set>

#include <gtest/gtest.h>

#include "logcapture/log_capture.h"
#include "common/util/encoding.h"
#include "common/util/system_uuid.h"
#include "fixtures/temp_dir.h"
#include "osapi/machine_identity.h"
#include "osapi/network_identity.h"

using common::AddressInfo;
using osapi::InterfaceAddress;
using Family = InterfaceAddress::Family;

namespace {

// Fake network identity: the test fills entries and name, and the overrides return copies of them
// on every call.
class TableNetwork final : public osapi::INetworkIdentity {
public:
    std::vector<InterfaceAddress> entries;
    std::string name;

    std::vector<InterfaceAddress> interfaceAddresses() const override { return entries; }
    std::string hostName() const override { return name; }
};

// Fake machine identity whose serial field is what platformSerialNumber reports.
class FixedMachine final : public osapi::IMachineIdentity {
public:
    std::string serial;
    std::string platformSerialNumber() const override { return serial; }
};

// Builds a link-layer entry with the IPv4 part left empty, so only its hardware bytes and loopback
// flag matter.
InterfaceAddress linkEntry(std::string name, std::vector<std::uint8_t> address, bool loopback = false)
{
    return {std::move(name), loopback, Family::Link, std::move(address), {}};
}

// Builds an IPv4 entry that carries no hardware bytes.
InterfaceAddress ipv4(std::string name, std::array<std::uint8_t, 4> address, bool loopback = false)
{
    return {std::move(name), loopback, Family::IPv4, {}, address};
}

// An IPv6 entry carries neither address; the tests use it only to show that such entries never
// appear in either list.
InterfaceAddress ipv6(std::string name)
{
    return {std::move(name), false, Family::IPv6, {}, {}};
}

// network and machine are declared before info, so both exist by the time info is constructed from
// them.
struct AddressInfoTest : testing::Test {
    TableNetwork network;
    FixedMachine machine;
    AddressInfo info{network, machine};
};

} // namespace

TEST_F(AddressInfoTest, MacAddressesOfRealLinksInOrder)
{
    // Only non-loopback links with exactly six bytes that are not all zero are listed, in table
    // order and with repeats; the IPv4 entry for eth0 adds nothing.
    network.entries = {
        linkEntry("lo", {0, 0, 0, 0, 0, 0}, true),
        linkEntry("lo-with-address", {1, 2, 3, 4, 5, 6}, true),
        linkEntry("eth0", {0x00, 0x1a, 0x2b, 0xAC, 0xde, 0xFF}),
        ipv4("eth0", {10, 0, 0, 5}),
        linkEntry("dummy", {0, 0, 0, 0, 0, 0}),
        linkEntry("tun0", std::vector<std::uint8_t>()), // no hardware address
        linkEntry("ib0", std::vector<std::uint8_t>(20, 0x11)), // not six bytes
        linkEntry("wlan0", {0x02, 0, 0, 0, 0, 0x01}),
        linkEntry("bond-slave", {0x00, 0x1a, 0x2b, 0xAC, 0xde, 0xFF}), // repeated, kept
    };
    // Hex digits come out lowercase even where the input bytes were written with upper-case
    // letters, and the entries are joined by a comma and a space.
    EXPECT_EQ(info.getAllMacAddresses(), "001a2bacdeff, 020000000001, 001a2bacdeff");
    // getMacAddresses gives the same three entries as raw byte strings rather than joined text.
    EXPECT_EQ(info.getMacAddresses().size(), 3u);

    network.entries = {linkEntry("eth0", {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01})};
    EXPECT_EQ(info.getAllMacAddresses(), "deadbeef0001");
    network.entries = {linkEntry("lo", std::vector<std::uint8_t>(), true), ipv4("lo", {127, 0, 0, 1}, true)};
    // With no qualifying link the joined text is empty, with no stray separator.
    EXPECT_EQ(info.getAllMacAddresses(), "");
}

TEST_F(AddressInfoTest, Ipv4AddressesWithoutLoopbacksInOrder)
{
    // Loopback entries and every address whose first octet is 127 are dropped; link and IPv6
    // entries never appear; duplicates stay in place.
    network.entries = {
        linkEntry("eth0", {1, 2, 3, 4, 5, 6}),
        ipv4("lo", {127, 0, 0, 1}, true),
        ipv4("eth0", {10, 0, 0, 5}),
        ipv6("eth0"),
        ipv4("docker", {127, 5, 6, 7}), // any 127 address is left out
        ipv4("wlan0", {192, 168, 1, 7}),
        ipv4("wlan0", {12, 7, 0, 1}), // begins with "12.7", not "127"
        ipv4("alias", {10, 0, 0, 5}), // repeated, kept
    };
    const std::vector<std::string> expected = {"10.0.0.5", "192.168.1.7", "12.7.0.1", "10.0.0.5"};
    EXPECT_EQ(info.getIpAddresses(), expected);
    // The string form joins the same list with a comma and a space.
    EXPECT_EQ(info.getIpAddressesString(), "10.0.0.5, 192.168.1.7, 12.7.0.1, 10.0.0.5");

    // Filtering by type is not there: the assertion, then the same list.
    fixtures::LogCapture log;
    EXPECT_EQ(info.getIpAddresses(6u), expected);
    EXPECT_TRUE(log.has("assert", "error", "interface type filtering is not implemented"));

    // When filtering leaves nothing, the result is an empty vector and an empty string.
    network.entries = {ipv4("lo", {127, 0, 0, 1}, true), ipv6("lo")};
    EXPECT_TRUE(info.getIpAddresses().empty());
    EXPECT_EQ(info.getIpAddressesString(), "");
}

TEST_F(AddressInfoTest, HostNameAndSerialNumber)
{
    network.name = "Alice's laptop";
    EXPECT_EQ(info.getHostName(), "Alice's laptop");

    // A 31-character serial passes through while a 32-character one comes back empty, so the limit
    // lies between those lengths; an empty serial stays empty.
    const std::pair<std::string, std::string> serials[] = {
        {"C02XK1ABJG5H", "C02XK1ABJG5H"},
        {std::string(31, 'S'), std::string(31, 'S')},
        {std::string(32, 'S'), ""}, // does not fit the system's buffer
        {"", ""},
    };
    for (auto const& [serial, expected] : serials) {
        machine.serial = serial;
        EXPECT_EQ(info.getBiosSerialNumber(), expected) << serial;
    }
}

// The rules on this machine's own interfaces, checked against what the
// kernel publishes elsewhere.
TEST(AddressInfoOnThisMachine, MatchesTheKernelsView)
{
    // Default construction uses the system's own network and machine identities.
    AddressInfo info;

    std::set<std::string> hardwareAddresses;
    // Builds the expected set from each interface's type and address files; an unreadable type
    // leaves type at 0, which keeps that interface out.
    for (auto const& entry : std::filesystem::directory_iterator("/sys/class/net")) {
        std::ifstream typeFile(entry.path() / "type");
        std::ifstream addressFile(entry.path() / "address");
        int type = 0;
        std::string address;
        typeFile >> type;
        addressFile >> address;
        // ARPHRD_ETHER (1) links carry six-byte addresses; zero ones are skipped.
        if (type == 1 && address != "00:00:00:00:00:00") {
            // Removes the colons so the kernel's text can be compared with bytesToLowercaseHex
            // output.
            std::erase(address, ':');
            hardwareAddresses.insert(address);
        }
    }
    // Sets are compared, so order and repeats do not count here, unlike in the table-driven test.
    std::set<std::string> listed;
    for (auto const& address : info.getMacAddresses())
        listed.insert(common::util::bytesToLowercaseHex(address));
    EXPECT_EQ(listed, hardwareAddresses);

    for (auto const& address : info.getIpAddresses()) {
        // rfind starting at position 0 is a prefix test: no listed address may begin with 127.
        EXPECT_NE(address.rfind("127", 0), 0u) << address;
        EXPECT_EQ(address.find(':'), std::string::npos) << address;
        in_addr parsed{};
        // inet_pton returns 1 only for well-formed dotted IPv4 text, which also rules out IPv6
        // forms.
        EXPECT_EQ(::inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
    }
    EXPECT_FALSE(info.getHostName().empty());
}

TEST(SystemUuid, ThePlatformSerialNumberAsWideText)
{
    fixtures::TempDir root;
    fixtures::ScopedEnv env("HELMORA_ROOT", root.path().string());
    // Without etc/machine-id under the root, the UUID is an empty wide string.
    EXPECT_EQ(common::util::getSystemUUID(), L"");

    std::filesystem::create_directories(root / "etc");
    // The file's trailing newline is not part of the result.
    fixtures::writeFile(root / "etc/machine-id", "0123456789abcdef0123456789abcdef\n");
    EXPECT_EQ(common::util::getSystemUUID(), L"0123456789abcdef0123456789abcdef");
}
