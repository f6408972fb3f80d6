#pragma once
// What the handler program captures of a crashed client.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "crashpad/crash_report.h"
#include "handler_protocol.h"

namespace crashpad::handler {

// How much of the crashed thread's stack a report keeps.
inline constexpr std::size_t kStackExcerptSize = 16 * 1024;

// The report for the crash `message` describes, for the client `pid`: the
// crash's facts, the options' annotations and attachments, the process's
// name and memory map and an excerpt of the crashed thread's stack. Parts
// that cannot be read stay empty.
CrashReport captureCrash(std::string const& id, pid_t pid, protocol::CrashMessage const& message,
                         protocol::HandlerOptions const& options);

// The end of the mapping in `maps` (the text of /proc/<pid>/maps) that holds
// `address`; 0 when none does.
std::uint64_t mappingEnd(std::string_view maps, std::uint64_t address);

// Up to `size` bytes of `pid`'s memory from `address` on (fewer when the
// mapping ends or the memory cannot be read).
std::string readMemory(pid_t pid, std::uint64_t address, std::size_t size);

} // namespace crashpad::handler
