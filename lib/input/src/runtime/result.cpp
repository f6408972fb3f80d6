/*
 * Maps errno values to runtime result codes, folding related errors into one code. For example,
 * ENOENT and ENOTDIR both give not-found.
 */
#include "input/runtime/result.h"

#include <cerrno>

QVXRESULT QVXMapError(std::uint32_t error)
{
    switch (error) {
    case EINVAL:
    case ESPIPE:
        return QVX_E_INVALID_ARGUMENT;
    case ENOENT:
    case ENOTDIR:
        return QVX_E_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return QVX_E_ACCESS_DENIED;
    case ENOMEM:
        return QVX_E_OUT_OF_MEMORY;
    case ETIMEDOUT:
        return QVX_E_TIMEOUT;
    case EAGAIN:
        return QVX_E_TRY_AGAIN;
    case ENOSPC:
        return QVX_E_NO_SPACE;
    case EEXIST:
        return QVX_E_ALREADY_EXISTS;
    case EDEADLK:
        return QVX_E_DEADLOCK;
    default:
        // Any other error number is returned unchanged as the result.
        return error;
    }
}
