#pragma once
// Puts the technician's data-channel messages into the frame trailer, as the
// settings ask:
//   "EventPlaybackEnabled"          trailer on (default off; screen commands
//                                   that must reach the console force it)
//   "EventPlaybackFilterMousemoves" leave plain mouse moves out (default on)
//   "EventPlaybackMaskKeys"         hide typed keys and characters (default on)
// The settings are read for every message, so a change applies at once.
//
// What this logs about single messages comes at most once every 30 s (the
// first time 30 s after the first message), so a stream of input does not
// flood the log.

#include <chrono>
#include <memory>

#include "common/logging/ilogger.h"
#include "common/taskscheduler/task_clock.h"

namespace KinloProtocol::Channels::ConsoleToApplet {
struct Message;
}

namespace common {
class IParams;
}

namespace rc {

class IKeyboardShortcuts;
class TransformerLatch;

class DataChannelMessageLatcher {
public:
    static constexpr std::chrono::seconds kLogInterval{30};

    DataChannelMessageLatcher(common::IParams& params, TransformerLatch& latch,
                              std::shared_ptr<common::ITaskClock> clock = common::ITaskClock::steady());

    // Latches the message's event objects for the next frame. `force` latches
    // even while event playback is off. `shortcuts` (may be null) marks the
    // keyboard shortcuts the events complete. Main thread.
    void dataChannelMessageToLatch(KinloProtocol::Channels::ConsoleToApplet::Message const* message, bool force,
                                   IKeyboardShortcuts* shortcuts);

private:
    // Whether this call may log; starts the next 30 s when it may.
    bool logDue();

    common::IParams& _params;
    TransformerLatch& _latch;
    std::shared_ptr<common::ITaskClock> _clock;
    std::unique_ptr<common::ILogger> _logger;
    bool _disabledLogged = false;
    bool _clockStarted = false;
    std::chrono::steady_clock::time_point _lastLog;
};

} // namespace rc
