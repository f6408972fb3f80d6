#include "osapi/displays.h"

#include <array>
#include <cstring>

#include <gtest/gtest.h>

namespace {

// A base EDID block with `name` as a display-product-name descriptor in
// descriptor slot `slot` (0 to 3), the other slots holding other descriptors.
std::array<std::uint8_t, 128> edidNaming(std::string const& name, int slot)
{
    std::array<std::uint8_t, 128> edid{0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    for (int i = 0; i < 4; ++i) {
        std::uint8_t* descriptor = edid.data() + 54 + 18 * i;
        descriptor[3] = i == slot ? 0xfc : 0xff; // 0xFF: serial number text
        std::memset(descriptor + 5, ' ', 13);
        std::string const text = i == slot ? name : "SERIAL123\n";
        std::memcpy(descriptor + 5, text.data(), std::min<std::size_t>(text.size(), 13));
    }
    return edid;
}

} // namespace

TEST(EdidProductName, ReadsTheProductNameDescriptorOnly)
{
    struct Case {
        std::string name;
        int slot;
        std::string expected;
    };
    const Case cases[] = {
        {"DELL U2719D\n", 1, "DELL U2719D"},  // ended by a line feed, padded with blanks
        {"ABCDEFGHIJKLM", 0, "ABCDEFGHIJKLM"}, // all 13 characters, no line feed
        {"Panel  \n", 3, "Panel"},
        {"\n", 2, ""},
        {"", -1, ""}, // no product-name descriptor at all
    };
    for (auto const& c : cases) {
        auto const edid = edidNaming(c.name, c.slot);
        EXPECT_EQ(osapi::edidProductName(edid), c.expected) << c.name;
    }
}

TEST(EdidProductName, SomethingThatIsNoEdidHasNoName)
{
    auto edid = edidNaming("Panel\n", 0);
    EXPECT_EQ(osapi::edidProductName(std::span(edid).first(127)), "");
    edid[1] = 0x00;
    EXPECT_EQ(osapi::edidProductName(edid), "");
}
