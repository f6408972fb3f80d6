#pragma once
// Result codes of the input library and its runtime.
//
// Every operation that can fail reports an unsigned 32-bit code: 0 is
// success, the codes below are the runtime's own, and a system error the
// runtime has no code for is passed on as its errno value.

#include <cstdint>

using QVXRESULT = std::uint32_t;

inline constexpr QVXRESULT QVX_OK = 0;
inline constexpr QVXRESULT QVX_E_INVALID_ARGUMENT = 0x83FF0001; // EINVAL, ESPIPE
inline constexpr QVXRESULT QVX_E_NOT_FOUND = 0x83FF0002;        // ENOENT, ENOTDIR
inline constexpr QVXRESULT QVX_E_NOT_RUNNING = 0x83FF0003;      // not produced by the runtime itself
inline constexpr QVXRESULT QVX_E_ACCESS_DENIED = 0x83FF0005;    // EACCES, EPERM, EROFS
inline constexpr QVXRESULT QVX_E_OUT_OF_MEMORY = 0x83FF0006;    // ENOMEM
inline constexpr QVXRESULT QVX_E_TIMEOUT = 0x83FF0007;          // ETIMEDOUT and every timed wait
inline constexpr QVXRESULT QVX_E_TRY_AGAIN = 0x83FF000B;        // EAGAIN
inline constexpr QVXRESULT QVX_E_NO_SPACE = 0x83FF000C;         // ENOSPC
inline constexpr QVXRESULT QVX_E_ALREADY_EXISTS = 0x83FF000D;   // EEXIST
inline constexpr QVXRESULT QVX_E_DEADLOCK = 0x83FF0011;         // EDEADLK

// The runtime's code for a system error number, or the number itself when
// the runtime has none for it.
QVXRESULT QVXMapError(std::uint32_t error);
