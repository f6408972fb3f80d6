#pragma once
// The agent's end of the link to its menu-bar process.
//
// Every agent component that has something to tell the menu-bar process sends
// it through this controller. The controller itself keeps the console user's
// automatic-logon credentials in the agent's safe store at the menu-bar
// process's request, and tells a menu-bar process that connects when they are
// stored.
//
// Safe-store entries:
//   "Username", "Password"  Base64 of the text's characters as 32-bit
//                           little-endian units (common::util::toBase64 of
//                           the wide text); a reader decodes the same way
//   "CredentialsStored"     "1", written last: it is there only when the
//                           store that wrote it succeeded

#include <memory>
#include <string>

namespace common {
class ILogger;
class IParams;
class ISafeStore;
class ITaskQueue;
} // namespace common

namespace interprocess {
class IIpcController;
}

namespace corvale::unattended {

class IUserInterfaceController {
public:
    // The menu-bar role is CustomerAttendedAppUi when "Offline" reads true,
    // else UnattendedUi. The controller observes `ipc` from construction to
    // destruction; `safeStore` and `ipc` must outlive it. The queue is not
    // kept. Store and revoke requests are taken only from the menu-bar roles
    // (interprocess/messages/senders.h), on the thread that runs the
    // controller's notifications.
    static std::unique_ptr<IUserInterfaceController> create(common::IParams const& params,
                                                            common::ISafeStore& safeStore,
                                                            interprocess::IIpcController& ipc,
                                                            std::unique_ptr<common::ITaskQueue> queue,
                                                            std::unique_ptr<common::ILogger> logger);

    virtual ~IUserInterfaceController() = default;

    // Both hand the message text to the menu-bar role; a message waits in the
    // transport until that process is connected.
    virtual void sendIpcMessageToUi(std::string const& text) = 0;
    virtual void sendSyncIpcMessageToUi(std::string const& text) = 0;
};

} // namespace corvale::unattended
