#pragma once
// Running a tool with administrator rights, after the user or the caller's
// credentials were accepted. The service uses it to register itself as a
// daemon and, with the customer's credentials, to switch to service mode.

#include <cstdint>
#include <cstdio>

namespace osapi {
class IAuthoriser;
}

namespace common::util {

// Runs `tool` (an absolute path) with `arguments` (null-terminated, the
// tool itself not included) as root through the machine's authoriser
// (osapi/authorization.h) and waits until it has ended.
//
// Without `userName` the user is asked in the desktop's dialog; a password
// without a user name is ignored. With a user name no dialog appears: the
// name and `password` must be accepted as they are.
//
// When `pipe` is not null and the tool ran, *pipe receives a stream that
// reads what the tool wrote to its standard output (the caller closes it);
// otherwise *pipe is set to null.
//
// The result is the authoriser's status: 0 when the tool ran,
// osapi::kAuthorizationDenied (-60005) when the rights were refused,
// osapi::kAuthorizationCanceled (-60006) when the user cancelled, another
// non-zero status for other failures. Nothing is logged.
std::int32_t executeWithPrivileges(const char* userName, const char* password, const char* tool,
                                   char* const* arguments, FILE** pipe);
std::int32_t executeWithPrivileges(osapi::IAuthoriser& authoriser, const char* userName, const char* password,
                                   const char* tool, char* const* arguments, FILE** pipe);

} // namespace common::util
