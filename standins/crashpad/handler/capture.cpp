/*
 * Builds a CrashReport for a crashed client from the crash message and from what /proc shows: the
 * process name from comm, the memory map from maps, and a stack excerpt copied out of the client's
 * memory. mappingEnd finds the mapping in the maps text that holds the stack pointer, so the
 * excerpt never runs past that mapping's end. readMemory copies the bytes across processes with
 * process_vm_readv. Any part that cannot be read stays empty rather than failing the whole
 * capture.
 */
#include "capture.h"

#include <charconv>
#include <ctime>
#include <sys/uio.h>

#include "file_io.h"

namespace crashpad::handler {

namespace {

// These are the read limits passed to io::readFile: 4 MiB for the maps text and 1 MiB for each
// attachment.
constexpr std::size_t kMapsLimit = 4 << 20;
constexpr std::size_t kAttachmentLimit = 1 << 20;

std::string firstLine(std::string text)
{
    // When there is no newline, find returns npos, min turns it into size(), and the erase does
    // nothing; "bash\n" becomes "bash".
    text.erase(std::min(text.find('\n'), text.size()));
    return text;
}

bool parseHex(std::string_view text, std::uint64_t& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // from_chars may stop early, so end must reach the text's end; "7f00x" is rejected, and so is
    // empty text.
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

} // namespace

std::uint64_t mappingEnd(std::string_view maps, std::uint64_t address)
{
    while (!maps.empty()) {
        const auto newline = maps.find('\n');
        const auto line = maps.substr(0, newline);
        // A last line without a newline consumes the rest of the text, which ends the loop.
        maps.remove_prefix(newline == std::string_view::npos ? maps.size() : newline + 1);
        const auto dash = line.find('-');
        const auto space = line.find(' ');
        // Lines look like "7ffc0000-7ffd1000 rw-p ...". The range is the part before the first
        // space, and its dash must come first.
        if (dash == std::string_view::npos || space == std::string_view::npos || dash > space)
            continue;
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        // The end is exclusive. With "7ffc0000-7ffd1000", address 0x7ffd0ff0 returns 0x7ffd1000,
        // but address 0x7ffd1000 does not match.
        if (parseHex(line.substr(0, dash), start) && parseHex(line.substr(dash + 1, space - dash - 1), end) &&
            start <= address && address < end)
            return end;
    }
    // 0 can mean "not found" because no mapping's exclusive end is 0.
    return 0;
}

std::string readMemory(pid_t pid, std::uint64_t address, std::size_t size)
{
    std::string bytes(size, '\0');
    iovec local{bytes.data(), size};
    iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), size};
    const ssize_t got = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
    // process_vm_readv returns -1 on failure, which gives an empty string; a partial read shrinks
    // the string to the bytes actually copied.
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

CrashReport captureCrash(std::string const& id, pid_t pid, protocol::CrashMessage const& message,
                         protocol::HandlerOptions const& options)
{
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    CrashReport report;
    report.id = id;
    report.time = static_cast<std::int64_t>(std::time(nullptr));
    report.pid = pid;
    report.tid = message.tid;
    report.signal = message.signal;
    report.code = message.code;
    report.address = message.address;
    report.instructionPointer = message.instructionPointer;
    report.stackPointer = message.stackPointer;
    report.processName = firstLine(io::readFile(proc / "comm", 256).value_or(""));
    report.annotations = options.annotations;
    report.maps = io::readFile(proc / "maps", kMapsLimit).value_or("");

    // Example: stack pointer 0x7ffd0000 in a mapping that ends at 0x7ffd1000 leaves 4096 bytes.
    // That is below kStackExcerptSize, so 4096 bytes are read.
    if (const auto end = mappingEnd(report.maps, message.stackPointer); end != 0) {
        report.stackStart = message.stackPointer;
        report.stack = readMemory(pid, message.stackPointer,
                                  static_cast<std::size_t>(std::min<std::uint64_t>(end - message.stackPointer,
                                                                                   kStackExcerptSize)));
    }
    // Attachments that cannot be read are skipped. Each one kept is named only by its file name,
    // without its folder.
    for (auto const& file : options.attachments)
        if (auto content = io::readFile(file, kAttachmentLimit))
            report.attachments.push_back({file.filename().string(), std::move(*content)});
    return report;
}

} // namespace crashpad::handler
