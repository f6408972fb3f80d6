// The exported role entry points. Each one prepares the process and calls its
// role's main function; a role's entry point is added here once that role's
// main function exists.
#include "service-runtime/roles/role_entry.h"
