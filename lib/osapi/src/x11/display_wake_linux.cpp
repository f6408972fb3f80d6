#include "osapi/display_wake.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

#include "x11/connection.h"

namespace osapi {

bool wakeUpDisplay(std::optional<std::string> const& displayName)
{
    const auto connection = x11::Connection::open(displayName);
    if (!connection)
        return false;
    ::Display* display = connection->display();
    XResetScreenSaver(display);
    int eventBase = 0;
    int errorBase = 0;
    if (DPMSQueryExtension(display, &eventBase, &errorBase) && DPMSCapable(display))
        DPMSForceLevel(display, DPMSModeOn);
    return connection->sync() == 0 && !connection->broken();
}

} // namespace osapi
