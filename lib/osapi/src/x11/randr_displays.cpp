#include "x11/randr_displays.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <memory>

namespace osapi::x11 {

namespace {

std::string productName(Connection& connection, RROutput output)
{
    Atom const edid = XInternAtom(connection.display(), RR_PROPERTY_RANDR_EDID, True);
    if (edid == None || output == None)
        return {};
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    // 64 longs: the base block and one extension are more than the name needs.
    int const status = XRRGetOutputProperty(connection.display(), output, edid, 0, 64, False, False, AnyPropertyType,
                                            &type, &format, &items, &remaining, &data);
    std::unique_ptr<unsigned char, int (*)(void*)> const owned(data, XFree);
    connection.takeError();
    if (status != Success || format != 8 || !data)
        return {};
    return edidProductName({data, items});
}

} // namespace

std::optional<std::vector<DisplayDescription>> listDisplays(Connection& connection)
{
    ::Display* display = connection.display();
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor)
        || major < 1 || (major == 1 && minor < 5))
        return std::nullopt;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, connection.root(), True, &count);
    std::unique_ptr<XRRMonitorInfo, void (*)(XRRMonitorInfo*)> const owned(monitors, XRRFreeMonitors);
    if (!monitors || count <= 0)
        return std::nullopt;

    std::vector<DisplayDescription> displays;
    for (int i = 0; i < count; ++i) {
        XRRMonitorInfo const& monitor = monitors[i];
        DisplayDescription description;
        description.displayId = static_cast<std::uint32_t>(monitor.name);
        description.bounds = {monitor.x, monitor.y, static_cast<std::uint32_t>(std::max(monitor.width, 0)),
                              static_cast<std::uint32_t>(std::max(monitor.height, 0))};
        description.isMain = monitor.primary;
        description.productName = monitor.noutput > 0 ? productName(connection, monitor.outputs[0]) : std::string();
        displays.push_back(std::move(description));
    }
    // One main display: the primary one, else the first.
    auto const primary = std::find_if(displays.begin(), displays.end(), [](auto const& d) { return d.isMain; });
    for (auto& d : displays)
        d.isMain = false;
    (primary != displays.end() ? *primary : displays.front()).isMain = true;
    return displays;
}

} // namespace osapi::x11
