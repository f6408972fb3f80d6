/*
 * Prepares the process before the role's main runs: it keeps large memory blocks for reuse and
 * starts OpenSSL without loading its configuration file. It then passes the parsed arguments to
 * roleMain and returns its result.
 */
#include "service-runtime/roles/role_entry.h"

#include <openssl/crypto.h>

#include "common/util/command_line_arguments.h"
#include "osapi/memory_reuse.h"

namespace common {

int runRoleEntry(int argc, char** argv, RoleMain roleMain)
{
    osapi::keepLargeBlocksForReuse();
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    const auto arguments = util::commandLineArguments(argc, argv);
    return roleMain(arguments);
}

} // namespace common
