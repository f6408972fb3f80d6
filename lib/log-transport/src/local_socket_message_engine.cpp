/*
 * Connects a platform local socket to a named endpoint, writes text to it and forwards each
 * incoming message to a replaceable handler. The factory gets the socket from the plugin; the
 * constructor connects it and routes its messages to onMessage. Setting the handler and calling it
 * share one mutex, so once setMessageHandler returns, the old handler gets no further messages.
 */
#include "log-transport/local_socket_message_engine.h"

#include "qtplatform/iqt_platform.h"

namespace common {

std::shared_ptr<ILocalSocketMessageEngine> ILocalSocketMessageEngine::create(IQtSocketPlugin const& plugin,
                                                                             std::string const& name)
{
    return std::make_shared<LocalSocketMessageEngine>(plugin.createLocalSocket(), name);
}

LocalSocketMessageEngine::LocalSocketMessageEngine(ILocalSocket::Ptr socket, std::string const& name)
    : socket_(std::move(socket))
{
    socket_->connectSocket(name);
    // The lambda captures this, so the socket must not deliver messages after the engine is gone;
    // the destructor disconnects first for that.
    socket_->setMessageHandler([this](std::string text) { onMessage(text); });
}

LocalSocketMessageEngine::~LocalSocketMessageEngine()
{
    socket_->disconnectSocket();
    socket_.reset();
}

void LocalSocketMessageEngine::writeDataToSocket(std::string const& text)
{
    socket_->writeData(text);
}

void LocalSocketMessageEngine::setMessageHandler(ILocalSocketMessageHandler* handler)
{
    std::lock_guard lock(handlerMutex_);
    handler_ = handler;
}

void LocalSocketMessageEngine::flush()
{
    socket_->flush();
}

void LocalSocketMessageEngine::onMessage(std::string const& text)
{
    // The lock is held during the handler's call, so a concurrent setMessageHandler waits until
    // the handler is done.
    std::lock_guard lock(handlerMutex_);
    if (handler_)
        handler_->onLocalSocketMessage(text);
}

} // namespace common
