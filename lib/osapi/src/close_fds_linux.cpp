/*
 * Marks descriptors from 3 upward close-on-exec rather than closing them, so they stay usable
 * until an exec drops them.
 */
#include "osapi/close_fds.h"

#include <climits>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace common::process {

void closeFds() noexcept
{
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;

    // Kernels before 5.11 know no CLOSE_RANGE_CLOEXEC: flag them one by one.
    rlimit limit{};
    // With no readable or finite soft limit, the loop runs up to INT_MAX; fcntl fails on numbers
    // that are not open, and those are skipped.
    const rlim_t count = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                             ? limit.rlim_cur
                             : static_cast<rlim_t>(INT_MAX);
    for (rlim_t fd = 3; fd < count; ++fd) {
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
}

} // namespace common::process
