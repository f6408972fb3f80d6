#pragma once
// Set-up of a freshly forked child before it executes a program. Only
// async-signal-safe calls: the parent's state must not be relied on here.

#include <signal.h>
#include <unistd.h>

namespace launchd {

// Restores default signal handling, starts a session of its own, connects
// the standard streams and closes every other descriptor.
inline void setUpDetachedChild(int input, int output, int error) noexcept
{
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGPIPE, SIGHUP})
        ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setsid();
    ::dup2(input, STDIN_FILENO);
    ::dup2(output, STDOUT_FILENO);
    ::dup2(error, STDERR_FILENO);
    ::close_range(3, ~0U, 0);
}

} // namespace launchd
