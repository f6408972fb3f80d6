#pragma once
// Process-wide events travel on the event bus (ievent_bus.h) as shared
// pointers to BaseEvent; the type value says which concrete class it is.

#include <cstdint>

namespace common::events {

class BaseEvent {
public:
    enum class Type : std::int32_t {
        LogonSessionChange = 0,
        AllPermissionsGranted = 2,
        RemoteControlPermissionsMissing = 3,
        MacConsoleUserChanged = 4,
    };

    virtual ~BaseEvent() = default;
    virtual Type type() const = 0;
};

// Every concrete event derives from Event with a type value of its own.
template <BaseEvent::Type T>
class Event : public BaseEvent {
public:
    static constexpr Type kType = T;
    Type type() const override { return T; }
};

} // namespace common::events
