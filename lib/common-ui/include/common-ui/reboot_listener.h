#pragma once
// The power-off listener: tells its owner that the user is logging out, the
// machine restarts, shuts down or goes to sleep, so that the owner can tell
// its service (the session window and the agent's menu-bar process send
// RebootByUser).
//
// It follows the machine's power-off notices (osapi/notification_hub.h,
// kPowerOffNotice) from creation to destruction and calls its handler on the
// main thread. Make and destroy it on the main thread, once the Qt
// application object exists.
//
//   auto listener = IRebootListener::create([&](IRebootListener::RebootType type) { ... });

#include <cstdint>
#include <functional>
#include <memory>

class IRebootListener {
public:
    enum RebootType : std::int32_t {
        Restart = 0, // also every reason that is none of the others
        Logout = 1,
        Shutdown = 2,
        Sleep = 3,
    };
    using Handler = std::function<void(RebootType type)>;

    virtual ~IRebootListener() = default;

    virtual void onPowerOffNotification(RebootType type) = 0;

    // A RebootListener with `handler`, following the notices at once.
    static std::unique_ptr<IRebootListener> create(Handler handler);
};

// The type's name: "Restart", "Logout", "Shutdown", "Sleep", and "Unknown"
// for any other value.
const char* rebootTypeName(IRebootListener::RebootType type);

// The reason a power-off notice carries as its code.
IRebootListener::RebootType rebootTypeOfPowerOffReason(std::uint64_t reason);

class RebootNotificationListener;

class RebootListener final : public IRebootListener {
public:
    explicit RebootListener(Handler handler);
    // Stops following the notices first, then drops the handler.
    ~RebootListener() override;

    // Calls the handler with `type`.
    void onPowerOffNotification(RebootType type) override;

private:
    Handler handler_;
    std::unique_ptr<RebootNotificationListener> observer_;
};
