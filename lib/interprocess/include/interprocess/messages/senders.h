#pragma once
// Which process roles may send each message of the catalogue.
//
// A receiver acts on a message only when it comes from a role that sends
// that message: a process that reached the socket under another role's name
// cannot make the service do what only the session window or the
// remote-control process may ask for. Roles by kind:
//   service   Attended, LeaveBehindAttended
//   window    AttendedUi
//   rc        RemoteControl
//   agent     Unattended, CustomerAttendedApp
//   menu-bar  UnattendedUi, CustomerAttendedAppUi
// UACPresence, whose sender the catalogue leaves open, is the remote-control
// process's; the other messages without a listed sender are accepted from
// nobody.

#include <string_view>

#include "common/application/application_type.h"
#include "interprocess/messages/ipcmessages.h"

namespace interprocess::ipcmessages {

// Whether `from` is a sender of the message alternative `index`.
bool isListedSender(std::size_t index, common::ApplicationType from);
// Whether `message` is valid and `from` is a sender of what it holds.
bool isListedSender(IpcMessage const& message, common::ApplicationType from);

// The record's "$" name ("Unknown" for an invalid envelope), for log lines.
std::string_view messageName(IpcMessage const& message);

// "None" ... "CustomerResumed"; "Unknown" for any other value, for log lines.
std::string_view toString(ScreenShare::State state);
// "Success", "PermissionMissing"; "Unknown" for any other value, for log lines.
std::string_view toString(StartRemoteControlResponse::Result result);

} // namespace interprocess::ipcmessages
