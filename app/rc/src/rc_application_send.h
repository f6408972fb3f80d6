#pragma once
// RCApplication::send, for the sources of the application object.

#include "interprocess/messages/ipcmessages.h"
#include "rc/rc_application.h"

namespace rc {

template <class Message>
void RCApplication::send(Message const& message, bool logged)
{
    sendText(interprocess::ipcmessages::IpcMessage(message).ToString(), logged);
}

} // namespace rc
