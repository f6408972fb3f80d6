// A role whose main reports what it was given, behind an entry point made
// exactly like the real ones.
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "service-runtime/roles/role_entry.h"

namespace {

// Exit code: the number given as the second argument, else 100 + the number
// of arguments.
int probeMain(std::vector<std::string> const& arguments)
{
    if (arguments.size() >= 2)
        return std::stoi(arguments[1]);
    return 100 + static_cast<int>(arguments.size());
}

} // namespace

HELMORA_ROLE_ENTRY(ProbeEntry, probeMain)
