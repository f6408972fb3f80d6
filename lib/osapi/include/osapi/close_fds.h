#pragma once
// Keeping the parent's descriptors out of child programs.
//
// A child must not inherit the sockets, files and pipes its parent happens to
// hold. Every child started through the process library takes CloseFds as one
// of its launch arguments.

#include <boost/process/extend.hpp>

namespace common::process {

// Marks every descriptor above standard error close-on-exec, so that the
// program to be executed sees only its standard streams. The descriptors stay
// open until the exec itself: the process library's pipe that reports a
// failed exec back to the parent keeps working. Only for a freshly forked
// child; async-signal-safe.
void closeFds() noexcept;

// The launch extension that calls closeFds() in the child, after its standard
// streams are set up and before the program is executed.
struct CloseFds : boost::process::extend::handler {
    template <class Executor>
    void on_exec_setup(Executor&) const
    {
        closeFds();
    }
};

} // namespace common::process
