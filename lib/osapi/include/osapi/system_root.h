#pragma once
// The one place where absolute system paths are resolved.
//
// The program addresses the machine's folders by their absolute names
// ("/Library/LaunchDaemons", "/var/run", "/private/var/tmp", ...). Every such
// name goes through systemPath(), which prefixes the root taken from the
// environment variable HELMORA_ROOT, so that tests and the demo run inside a
// temporary folder and never touch the real machine. An empty or unset
// HELMORA_ROOT means the real paths.

#include <filesystem>
#include <string>
#include <string_view>

namespace osapi {

// The root every absolute system path is placed under ("" = the real root).
std::filesystem::path systemRoot();

// Maps an absolute system path into the system root. "/private/var/tmp" and
// "/var/tmp" name one folder. A relative path is returned unchanged.
std::filesystem::path systemPath(std::string_view absolutePath);

} // namespace osapi
