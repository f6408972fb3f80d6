#pragma once
// System lines of the session's chat: what happened, and of which kind.

#include <cstdint>

namespace common {

// The kinds in use are 0 and 1; they carry no names.
enum class SystemMessageType : std::int32_t {};

enum class SystemMessage : std::int32_t {
    None = 0,
    Disconnected = 1,
    Reconnecting = 2,
    RemoteControlConnected = 3,
    RemoteViewConnected = 4,
    SessionRecording = 5,
    SessionRecordingStopped = 6,
    SessionScreenSharingPaused = 7,
    SessionScreenSharingResumed = 8,
    SessionTransferred = 9,
    EndUserInputEnabled = 10,
    EndUserInputDisabled = 11,
};

} // namespace common
