#pragma once
// The applications running on the user's desktop: the windows the window
// manager lists as its clients.
//
// The Linux source asks the X display named by DISPLAY (or the one it is
// given) for the client list the window manager keeps on each screen's root
// window (_NET_CLIENT_LIST), in that list's order. For each window it reads
// the title (_NET_WM_NAME, else WM_NAME), the class (the second part of
// WM_CLASS) and the process id (_NET_WM_PID). It connects for each call and
// never keeps the display open. Without a display, or under a window manager
// that keeps no list, the list is empty. A window that goes away while it is
// being read is left out.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace osapi {

struct ClientWindow {
    std::string title;     // UTF-8
    std::string className; // UTF-8
    pid_t pid = 0;         // 0 when the window does not tell
};

class IRunningApplications {
public:
    virtual ~IRunningApplications() = default;

    virtual std::vector<ClientWindow> clientWindows() const = 0;
};

// The display named by DISPLAY when the source is asked.
IRunningApplications const& systemRunningApplications();
// The display `displayName` (":1", "unix:0.0").
std::unique_ptr<IRunningApplications> createRunningApplications(std::string displayName);

} // namespace osapi
