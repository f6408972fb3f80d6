#pragma once
// The events posted on the process's event bus. They are immutable once made.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "common/events/base_event.h"
#include "osapi/console_user.h"

namespace common::events {

// The logon session changed (screen locked, user signed out, ...).
class LogonSessionChangeEvent final : public Event<BaseEvent::Type::LogonSessionChange> {
public:
    enum class State : std::int32_t {
        Locked = 0,
        Unlocked = 1,
        SignedIn = 2,
        SignedOut = 3,
        EndSession = 4,
        ChangeSession = 5,
        PrepareToShutdown = 6,
        ShutdownCancelled = 7,
        RDPSignedIn = 8,
        RDPSignedOut = 9,
        ConsoleDisconnected = 10,
        ConsoleConnected = 11,
        UnfilteredStateChanges = 12,
    };
    static constexpr std::uint32_t kNoSession = 0xFFFFFFFF;

    explicit LogonSessionChangeEvent(State state, std::uint32_t sessionId = kNoSession)
        : state(state), sessionId(sessionId)
    {
    }

    const State state;
    const std::uint32_t sessionId; // the source session, kNoSession when there is none
};

// The name of a state ("Locked" ... "UnfilteredStateChanges"); "Unknown" for
// any other value.
std::string_view toString(LogonSessionChangeEvent::State state);

// The remote-control process holds every permission it needs.
class AllPermissionsGranted final : public Event<BaseEvent::Type::AllPermissionsGranted> {
};

// The remote-control process lacks a permission it needs.
class RemoteControlPermissionsMissing final : public Event<BaseEvent::Type::RemoteControlPermissionsMissing> {
};

// The user at the console changed; empty when nobody is logged in there.
class MacConsoleUserChangedEvent final : public Event<BaseEvent::Type::MacConsoleUserChanged> {
public:
    explicit MacConsoleUserChangedEvent(std::optional<util::MacConsoleUser> consoleUser)
        : consoleUser(std::move(consoleUser))
    {
    }

    const std::optional<util::MacConsoleUser> consoleUser;
};

} // namespace common::events
