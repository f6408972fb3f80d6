#pragma once
// One desktop session of the machine: who is logged in, how, and in what state.

#include <string>
#include <utility>

#include "common/application/session_id.h"

namespace common {

class DesktopSessionInfo {
public:
    // How the session is attached to the machine.
    enum Type : int { Console = 0, ICA = 1, RDP = 2 };
    enum State : int {
        Active = 0,
        Connected = 1,
        ConnectQuery = 2,
        Shadow = 3,
        Disconnected = 4,
        Idle = 5,
        Listen = 6,
        Reset = 7,
        Down = 8,
        Init = 9,
    };

    DesktopSessionInfo() = default;
    DesktopSessionInfo(std::string userName, SessionId sessionId, int type, int state)
        : userName_(std::move(userName)), sessionId_(sessionId), type_(type), state_(state)
    {
    }

    std::string const& userName() const { return userName_; }
    SessionId sessionId() const { return sessionId_; }
    int type() const { return type_; }
    int state() const { return state_; }

private:
    std::string userName_;
    SessionId sessionId_;
    int type_ = Console;
    int state_ = Active;
};

// "User: <name>, SessionId: <number>, Type: <type name>, State: <state name>";
// a type or state outside the enumerations reads "Unknown".
std::string toString(DesktopSessionInfo const& info);

} // namespace common
