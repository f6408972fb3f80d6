#pragma once
// The machine's notification hub: small notices that one process posts and
// every process following them receives. It carries what the system announces
// to all programs of a desktop: the screen was locked or unlocked, the machine
// is about to sleep, has woken or is powering off.
//
// Each subscription binds a local datagram socket of its own in the hub
// folder, systemPath(kNotificationHubFolder); post() sends the notice to every
// socket there. A subscriber believes only notices sent by root, by its own
// user or by the user at the console (the kernel vouches for the sender);
// others are dropped unseen. The folder is made on first use, sticky and open
// to every user like a temporary folder; one that is a symbolic link or is
// owned by another user than root or ourselves is not used.
//
// Who posts what:
//  - the screen-lock library, and the display manager's session hooks, post
//    kScreenLockedNotice and kScreenUnlockedNotice;
//  - the machine's power handling posts kPowerNotice with a PowerMessage as
//    its code and an id of its choice as its argument; a query
//    (CanSystemSleep, SystemWillSleep) is answered with
//    kPowerChangeAllowedNotice carrying that id (allowPowerChange());
//  - before the session ends or the machine goes down it posts kPowerOffNotice
//    with a PowerOffReason as its code.
// Tests post them themselves.
//
//   auto hub = osapi::createNotificationHub();
//   auto subscription = hub->subscribe({osapi::kScreenLockedNotice}, [](osapi::Notice const& notice) { ... });
//   hub->post({osapi::kScreenLockedNotice});

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace osapi {

// The hub folder's absolute system path (mapped through systemPath()).
inline constexpr const char* kNotificationHubFolder = "/var/tmp/helmora-notifications";

// Notice names.
inline constexpr const char* kScreenLockedNotice = "screen.locked";
inline constexpr const char* kScreenUnlockedNotice = "screen.unlocked";
inline constexpr const char* kPowerNotice = "power.message";
inline constexpr const char* kPowerChangeAllowedNotice = "power.change-allowed";
inline constexpr const char* kPowerOffNotice = "power.off";

// The code of a kPowerNotice.
enum class PowerMessage : std::uint32_t {
    CanSystemSleep = 0xE0000270,     // may the machine sleep? (answer at once)
    SystemWillSleep = 0xE0000280,    // the machine goes to sleep (answer when ready)
    SystemWillNotSleep = 0xE0000290, // a sleep announced before was cancelled
    SystemHasPoweredOn = 0xE0000300, // the machine has woken up or started
    SystemWillPowerOn = 0xE0000320,  // the machine is waking up
};

// The code of a kPowerOffNotice: why the session or the machine goes down.
enum class PowerOffReason : std::uint32_t {
    Restart = 0, // also any reason not listed
    Logout = 1,
    Shutdown = 2,
    Sleep = 3,
};

struct Notice {
    std::string name;
    std::uint64_t code = 0;     // meaning per name (see above)
    std::uint64_t argument = 0; // meaning per name (see above)

    bool operator==(Notice const&) const = default;
};

class INotificationHub {
public:
    using Handler = std::function<void(Notice const& notice)>;

    // Following notices lasts as long as this object. Its destructor waits
    // for a handler call in progress; once it returns no call runs or
    // follows. It must not be destroyed from inside its own handler.
    class Subscription {
    public:
        virtual ~Subscription() = default;
    };

    virtual ~INotificationHub() = default;

    // Sends `notice` to every subscription that exists now. Notices one
    // process posts reach each subscription in the order they were posted.
    // A subscriber that does not take a notice within a few seconds misses
    // it. False when the hub folder can't be used or a name is too long.
    virtual bool post(Notice const& notice) = 0;

    // Follows the notices named in `names`: `handler` receives each one on a
    // thread of the subscription's own, one call at a time; an owner that
    // needs them on its main thread hands them over from there. Null when
    // the hub folder or the socket can't be made.
    virtual std::unique_ptr<Subscription> subscribe(std::vector<std::string> names, Handler handler) = 0;
};

// Where the hub lives; tests point it at their own folders.
struct NotificationHubSettings {
    std::filesystem::path folder; // systemPath(kNotificationHubFolder)

    static NotificationHubSettings fromEnvironment();
};

// The machine's hub.
std::unique_ptr<INotificationHub> createNotificationHub();
std::unique_ptr<INotificationHub> createNotificationHub(NotificationHubSettings settings);

// Answers the power query with the id `argument` (posts kPowerChangeAllowedNotice).
bool allowPowerChange(INotificationHub& hub, std::uint64_t argument);

} // namespace osapi
