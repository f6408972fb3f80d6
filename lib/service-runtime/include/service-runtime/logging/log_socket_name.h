#pragma once
// The name of the log socket: where every process sends its JSON log events
// and where the logger process listens for them. Both ends take the name from
// here, so they always agree.
//
// The unattended agent and the children it starts (parameter "ApplicationType"
// 4) use "/var/tmp/Helmora_<folder>", where <folder> is the name of the folder
// that holds the application bundle, as the logger process names it: the
// working folder is taken for that folder, or its parent when it is named
// "appdata", and a working folder inside a bundle ("<folder>/<Name>.app/...",
// where a child started from the bundle's executable folder runs) stands for
// the folder holding the bundle. Every other role uses
// "/private/var/tmp/<InstallationId>" (the same folder as /var/tmp). Both are
// placed under the system root (osapi/system_root.h). An "InstallationId" that is not a plain name part
// (letters, digits, '_', '-') is not used: the name is then the folder itself,
// where nobody can listen.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace common {

class ILocalSocketMessageEngine;
class IParams;
class SpdlogLogManager;

// For the process's current working folder.
std::string logSocketName(IParams const& params);
std::string logSocketName(IParams const& params, std::filesystem::path const& workingFolder);

// Makes the client end of the log socket for the socket's name.
using LocalSocketEngineMaker = std::function<std::shared_ptr<ILocalSocketMessageEngine>(std::string const& socketName)>;

// Gives `manager` the session id of the parameter "SessionId", names the log
// socket (logged as "LocalSocket name to connect: ..." by the manager's
// process logger) and, unless the manager has an engine already, makes one
// with `makeEngine` and attaches it. Roles make a
// common::LocalSocketMessageEngine (log-transport/local_socket_message_engine.h)
// on a local socket of their network platform.
void createLocalSocketMessageEngine(SpdlogLogManager& manager, IParams const& params,
                                    LocalSocketEngineMaker const& makeEngine);

} // namespace common
