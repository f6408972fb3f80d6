/*
 * Converts a CrashReport to and from a line-based text form: a magic first line, one "key value"
 * head line per field or annotation, length-prefixed raw sections for maps, stack and attachments,
 * and a closing "end" line. Free-text words are percent-escaped so that each head line splits
 * cleanly at single spaces, while section bodies are copied verbatim and located by their byte
 * count alone. FormatCrashReport and ParseCrashReport are inverses for the fields both know; the
 * parser skips head lines and sections with unknown names but rejects a malformed known line or
 * anything after "end".
 */
#include "crashpad/crash_report.h"

#include <charconv>
#include <csignal>

namespace crashpad {

namespace {

// Must be the first line exactly; any other first line, or none at all, makes the parser give up.
constexpr std::string_view kMagic = "helmora-crash-report 1";

// Spaces, control bytes, DEL and the escape character itself are encoded, so an escaped word never
// holds a space or newline that would break the line and word splitting; bytes above 0x7f pass
// through unchanged.
bool needsEscape(unsigned char c)
{
    return c <= 0x20 || c == '%' || c == 0x7f;
}

std::string escape(std::string_view text)
{
    // An empty text becomes a lone "%" so the word is never empty; a real "%" is always written as
    // "%25", so the lone form cannot collide with any other text.
    if (text.empty())
        return "%";
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (needsEscape(c)) {
            out += '%';
            // Two uppercase hex digits per byte: a space (0x20) becomes "%20", a newline "%0A".
            out += digits[c >> 4];
            out += digits[c & 0x0f];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Accepts both cases, although escape writes only uppercase; -1 marks a non-hex character.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<std::string> unescape(std::string_view text)
{
    if (text == "%")
        return std::string();
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A "%" needs two more characters: "ab%4" reaches here with i = 2 and size 4, so it is
        // rejected rather than read past the end.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // E.g. "%2A": high 2 and low 10 give 42, the '*' byte; the loop then steps over the two
        // digits.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Lowercase hex with a "0x" prefix, e.g. 255 becomes "0xff"; 24 bytes hold the 16 digits of any
// 64-bit value.
std::string hex(std::uint64_t value)
{
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, 16).ptr;
    return "0x" + std::string(buffer, end);
}

// Base 16 demands the "0x" prefix that hex writes; the whole text must be consumed, so "12x" or an
// empty text fail, as do values out of T's range.
template <class T>
bool parseNumber(std::string_view text, T& value, int base = 10)
{
    if (base == 16) {
        if (!text.starts_with("0x"))
            return false;
        text.remove_prefix(2);
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The size goes last on the "section" line because the parser reads it from the final word; the
// content follows raw, then one newline, e.g. "section maps 3\nabc\n".
void appendSection(std::string& out, std::string_view head, std::string_view content)
{
    out += "section ";
    out += head;
    out += ' ';
    out += std::to_string(content.size());
    out += '\n';
    out += content;
    out += '\n';
}

// Splits at single spaces.
std::vector<std::string_view> words(std::string_view line)
{
    // Always returns at least one word, so callers may read w[0]; two spaces in a row yield an
    // empty word, e.g. "a  b" gives "a", "" and "b".
    std::vector<std::string_view> result;
    while (true) {
        const auto space = line.find(' ');
        result.push_back(line.substr(0, space));
        if (space == std::string_view::npos)
            return result;
        line.remove_prefix(space + 1);
    }
}

// Reads the head line fields into the report; false on a malformed line.
bool readHeadLine(std::vector<std::string_view> const& w, CrashReport& report)
{
    const auto key = w[0];
    if (key == "id" && w.size() == 2) {
        report.id = std::string(w[1]);
        return true;
    }
    if (key == "time" && w.size() == 2)
        return parseNumber(w[1], report.time);
    if (key == "pid" && w.size() == 2)
        return parseNumber(w[1], report.pid);
    if (key == "tid" && w.size() == 2)
        return parseNumber(w[1], report.tid);
    // The line carries the number and a signal name; only the number is read back.
    if (key == "signal" && w.size() == 3)
        return parseNumber(w[1], report.signal);
    if (key == "code" && w.size() == 2)
        return parseNumber(w[1], report.code);
    // These three are written by hex and so need its "0x" prefix.
    if (key == "address" && w.size() == 2)
        return parseNumber(w[1], report.address, 16);
    if (key == "instruction-pointer" && w.size() == 2)
        return parseNumber(w[1], report.instructionPointer, 16);
    if (key == "stack-pointer" && w.size() == 2)
        return parseNumber(w[1], report.stackPointer, 16);
    if (key == "process" && w.size() == 2) {
        auto name = unescape(w[1]);
        if (!name)
            return false;
        report.processName = std::move(*name);
        return true;
    }
    // A repeated annotation name keeps the last value read.
    if (key == "annotation" && w.size() == 3) {
        auto name = unescape(w[1]);
        auto value = unescape(w[2]);
        if (!name || !value)
            return false;
        report.annotations[std::move(*name)] = std::move(*value);
        return true;
    }
    return true; // a line of a later version: skipped
}

// w is the split "section" line: w[1] is the kind and the last word the size, already checked by
// the caller; word counts tell the layouts apart, e.g. "section stack 0x7ffc0000 4096" has four.
bool readSection(std::vector<std::string_view> const& w, std::string_view content, CrashReport& report)
{
    const auto name = w[1];
    if (name == "maps" && w.size() == 3) {
        report.maps = std::string(content);
        return true;
    }
    if (name == "stack" && w.size() == 4) {
        report.stack = std::string(content);
        // The content is stored before the start address is parsed; a bad address still fails the
        // whole parse.
        return parseNumber(w[2], report.stackStart, 16);
    }
    if (name == "attachment" && w.size() == 4) {
        auto file = unescape(w[2]);
        if (!file)
            return false;
        report.attachments.push_back({std::move(*file), std::string(content)});
        return true;
    }
    // Unknown kinds are skipped; the caller has already consumed their content by its size.
    return true;
}

} // namespace

std::string SignalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    case SIGTRAP:
        return "SIGTRAP";
    case SIGSYS:
        return "SIGSYS";
    default:
        // Unlisted numbers keep their value, e.g. 10 becomes "SIG10".
        return "SIG" + std::to_string(signal);
    }
}

std::string FormatCrashReport(CrashReport const& report)
{
    std::string out;
    out += kMagic;
    out += '\n';
    // Text fields go through escape so each stays one word; numbers need no escaping.
    out += "id " + escape(report.id) + '\n';
    out += "time " + std::to_string(report.time) + '\n';
    out += "pid " + std::to_string(report.pid) + '\n';
    out += "tid " + std::to_string(report.tid) + '\n';
    out += "signal " + std::to_string(report.signal) + ' ' + SignalName(report.signal) + '\n';
    out += "code " + std::to_string(report.code) + '\n';
    out += "address " + hex(report.address) + '\n';
    out += "instruction-pointer " + hex(report.instructionPointer) + '\n';
    out += "stack-pointer " + hex(report.stackPointer) + '\n';
    out += "process " + escape(report.processName) + '\n';
    for (auto const& [key, value] : report.annotations)
        out += "annotation " + escape(key) + ' ' + escape(value) + '\n';
    // An empty maps or stack is left out; the parser then leaves that field empty, so the round
    // trip still holds.
    if (!report.maps.empty())
        appendSection(out, "maps", report.maps);
    if (!report.stack.empty())
        appendSection(out, "stack " + hex(report.stackStart), report.stack);
    for (auto const& attachment : report.attachments)
        appendSection(out, "attachment " + escape(attachment.name), attachment.content);
    out += "end\n";
    return out;
}

std::optional<CrashReport> ParseCrashReport(std::string_view text)
{
    // Consumes text up to and including the next newline; a last line without a newline is never
    // returned, so a report cut short ends in the no-"end" failure.
    auto nextLine = [&text]() -> std::optional<std::string_view> {
        const auto newline = text.find('\n');
        if (newline == std::string_view::npos)
            return std::nullopt;
        const auto line = text.substr(0, newline);
        text.remove_prefix(newline + 1);
        return line;
    };

    if (nextLine() != kMagic)
        return std::nullopt;
    CrashReport report;
    while (auto line = nextLine()) {
        // A report is accepted only with nothing after "end", which rejects trailing data and
        // joined reports.
        if (*line == "end")
            return text.empty() ? std::optional(std::move(report)) : std::nullopt;
        const auto w = words(*line);
        if (w[0] != "section") {
            if (!readHeadLine(w, report))
                return std::nullopt;
            continue;
        }
        std::size_t size = 0;
        // Needs kind and size words, then size bytes plus a newline still unread: "section maps 3"
        // followed by "abc\n" passes, followed by "abcd" fails since text[3] is 'd'.
        if (w.size() < 3 || !parseNumber(w.back(), size) || text.size() < size + 1 || text[size] != '\n')
            return std::nullopt;
        const auto content = text.substr(0, size);
        text.remove_prefix(size + 1);
        if (!readSection(w, content, report))
            return std::nullopt;
    }
    return std::nullopt; // no "end"
}

} // namespace crashpad
