#pragma once
// What launchctl and the job runner say to each other over the control
// socket: one request line and one reply line, each a JSON object.

#include <optional>
#include <string>
#include <string_view>

#include "launchd/job.h"

namespace launchd {

struct Request {
    enum class Command { Bootstrap, Bootout, Enable };
    Command command = Command::Bootstrap;
    std::string domain;  // as launchctl was given it, e.g. "gui/501"
    std::string label;   // bootout and enable
    JobSpec job;         // bootstrap
};

struct Reply {
    int code = 0;         // launchctl's exit code (errors.h)
    std::string message;  // detail for launchctl's error output; may be empty
};

// Encoded without a line end; decoding gives nullopt for anything malformed.
std::string encode(Request const& request);
std::string encode(Reply const& reply);
std::optional<Request> decodeRequest(std::string_view line);
std::optional<Reply> decodeReply(std::string_view line);

// The longest request line the runner reads.
inline constexpr std::size_t maxRequestSize = 1 << 20;

} // namespace launchd
