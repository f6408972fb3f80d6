#pragma once
// The client end of the log socket. The process's JSON log events go out
// through it to the logger process, one frame each, and what the logger
// process sends back goes to the handler the role sets
// (ILogManager::setErrorHandlerForLocalSocketEngine). The socket keeps what is
// written while the logger process is not there and reconnects by itself, so
// one engine serves the whole life of the process.
//
// A role makes it once, after its network platform, for its log manager
// (service-runtime/logging/log_socket_name.h):
//   createLocalSocketMessageEngine(manager, params, [&platform](std::string const& name) {
//       return common::ILocalSocketMessageEngine::create(platform, name);
//   });
// The socket lives on the platform's Qt thread: lines written after the
// platform has stopped are not sent.

#include <memory>
#include <mutex>
#include <string>

#include "common/logging/ilog_manager.h"
#include "qtplatform/ilocal_socket.h"

namespace common {

class LocalSocketMessageEngine final : public ILocalSocketMessageEngine {
public:
    // Connects `socket` to the log socket `name` (log_socket_name.h).
    // ILocalSocketMessageEngine::create() gives it a socket of the platform.
    LocalSocketMessageEngine(ILocalSocket::Ptr socket, std::string const& name);
    // Disconnects, then releases the socket; the handler is not called after.
    ~LocalSocketMessageEngine() override;
    LocalSocketMessageEngine(LocalSocketMessageEngine const&) = delete;
    LocalSocketMessageEngine& operator=(LocalSocketMessageEngine const&) = delete;

    void writeDataToSocket(std::string const& text) override;
    // Null drops what arrives. Once this returns, the previous handler is
    // not running and will not be called.
    void setMessageHandler(ILocalSocketMessageHandler* handler) override;
    void flush() override;

private:
    void onMessage(std::string const& text);

    std::mutex handlerMutex_;
    ILocalSocketMessageHandler* handler_ = nullptr; // under handlerMutex_
    ILocalSocket::Ptr socket_;
};

} // namespace common
