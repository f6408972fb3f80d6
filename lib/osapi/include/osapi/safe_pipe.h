#pragma once
// Reading a child program's output.
//
//   common::process::SafePipe pipe;
//   std::error_code ec;
//   boost::process::child child(program, arguments, boost::process::std_out > pipe,
//                               common::process::CloseFds{}, ec);
//   std::string output;
//   if (!ec) exitCode = common::process::communicate(child, pipe, output, ec);

#include <string>
#include <system_error>

#include <boost/process/pipe.hpp>

namespace boost::process {
class child;
}

namespace common::process {

// An anonymous pipe whose two ends carry close-on-exec from the moment they
// exist, so that no other child started meanwhile, by any thread, inherits
// them. Its destructor closes each end that is still open.
//
// When the system cannot make a pipe (out of descriptors) both ends are -1:
// a child started with it fails to start, and communicate() reports EBADF.
class SafePipe : public boost::process::pipe {
public:
    SafePipe();
};

// Collects everything the started `child` writes to its standard output,
// which is the write end of `pipe`, into `output` (appended), then waits for
// the child. Blocks until the output has ended and the child has exited.
// `error` is cleared first and then tells why reading or waiting failed.
// The result is the child's exit status when it ended normally, the signal's
// number when a signal ended it, otherwise the raw wait status.
int communicate(boost::process::child& child, SafePipe& pipe, std::string& output, std::error_code& error);

} // namespace common::process
