/*
 * Explicitly instantiates the IPC message template for the two network-checker message variants,
 * one per direction.
 */
#include "interprocess/networkchecker/network_checker_messages.h"

#include "interprocess/messages/abstract_ipc_message_impl.h"

template class interprocess::AbstractIpcMessage<corvale::networkchecker::AgentToCheckerVariant>;
template class interprocess::AbstractIpcMessage<corvale::networkchecker::CheckerToAgentVariant>;
