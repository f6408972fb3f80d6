#include "osapi/safe_pipe.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <boost/process/child.hpp>

namespace common::process {

SafePipe::SafePipe() : boost::process::pipe(-1, -1)
{
    // pipe2 sets the flag atomically: a fork on another thread between making
    // the pipe and flagging it would otherwise leak both ends.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
        assign_source(ends[0]);
        assign_sink(ends[1]);
    }
}

int communicate(boost::process::child& child, SafePipe& pipe, std::string& output, std::error_code& error)
{
    error.clear();
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(pipe.native_source(), chunk, sizeof chunk);
        if (got > 0) {
            output.append(chunk, static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0)
            break;
        if (errno != EINTR) {
            error = std::error_code(errno, std::system_category());
            break;
        }
    }
    // Also after a failed read: the child must be reaped, and its status is
    // still worth having.
    std::error_code waitError;
    child.wait(waitError);
    if (!error)
        error = waitError;
    return child.exit_code();
}

} // namespace common::process
