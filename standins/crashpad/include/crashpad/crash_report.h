#pragma once
// One crash report: what the handler program could capture of a crashed
// process, and its file form.
//
// File form (a text head, then length-prefixed sections; lines end in '\n'):
//
//   helmora-crash-report 1
//   id <report id>
//   time <seconds since 1970, UTC>
//   pid <process id>
//   tid <thread id of the crashed thread>
//   signal <number> <name, e.g. SIGSEGV>
//   code <si_code>
//   address 0x<fault address, hex>
//   instruction-pointer 0x<hex>
//   stack-pointer 0x<hex>
//   process <escaped name of the process (its comm)>
//   annotation <escaped key> <escaped value>          one line per annotation, keys ascending
//   section <name> <byte count>                        followed by exactly that many bytes and '\n'
//   end
//
// Escaped texts are the bytes themselves except '%', space, the control
// characters and 0x7f, which are written as "%XX" (two upper-case hex
// digits); an empty text is written as "%". Sections, in this order when
// present:
//   maps                   the text of /proc/<pid>/maps at the time of the crash
//   stack 0x<address>      raw bytes of the crashed thread's stack from that
//                          address (the stack pointer) upwards; the address
//                          stands between the name and the count
//   attachment <escaped file name>  the content of a file the client asked to attach
//
// Readers skip sections they do not know.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crashpad {

struct CrashReport {
    struct Attachment {
        std::string name;
        std::string content;
        bool operator==(Attachment const&) const = default;
    };

    std::string id;
    std::int64_t time = 0;
    std::int32_t pid = 0;
    std::int32_t tid = 0;
    std::int32_t signal = 0;
    std::int32_t code = 0;
    std::uint64_t address = 0;
    std::uint64_t instructionPointer = 0;
    std::uint64_t stackPointer = 0;
    std::string processName;
    std::map<std::string, std::string> annotations;
    std::string maps;
    std::uint64_t stackStart = 0;
    std::string stack;
    std::vector<Attachment> attachments;

    bool operator==(CrashReport const&) const = default;
};

std::string FormatCrashReport(CrashReport const& report);
// Empty when the text is not a whole report of this form.
std::optional<CrashReport> ParseCrashReport(std::string_view text);

// "SIGSEGV" and the like; "SIG<number>" for a signal without a name here.
std::string SignalName(int signal);

} // namespace crashpad
