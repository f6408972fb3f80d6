#include "osapi/displays.h"

#include <algorithm>

#include "x11/connection.h"
#include "x11/randr_displays.h"

namespace osapi {

namespace {

class Displays final : public IDisplays {
public:
    explicit Displays(std::optional<std::string> displayName) : displayName_(std::move(displayName)) {}

    std::optional<std::vector<DisplayDescription>> activeDisplays() const override
    {
        auto const connection = x11::Connection::open(displayName_);
        if (!connection)
            return std::nullopt;
        return x11::listDisplays(*connection);
    }

private:
    std::optional<std::string> displayName_;
};

} // namespace

std::unique_ptr<IDisplays> createDisplays(std::optional<std::string> displayName)
{
    return std::make_unique<Displays>(std::move(displayName));
}

std::string edidProductName(std::span<const std::uint8_t> edid)
{
    static constexpr std::uint8_t kHeader[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    if (edid.size() < 128 || !std::equal(std::begin(kHeader), std::end(kHeader), edid.begin()))
        return {};
    // Four 18-byte descriptors; a display descriptor starts with three zero
    // bytes and its tag, and 0xFC names the product in up to 13 characters.
    for (std::size_t offset = 54; offset < 126; offset += 18) {
        auto const descriptor = edid.subspan(offset, 18);
        if (descriptor[0] != 0 || descriptor[1] != 0 || descriptor[2] != 0 || descriptor[3] != 0xfc)
            continue;
        std::string name(descriptor.begin() + 5, descriptor.end());
        name = name.substr(0, name.find('\n'));
        auto const last = name.find_last_not_of(' ');
        name.erase(last == std::string::npos ? 0 : last + 1);
        return name;
    }
    return {};
}

} // namespace osapi
