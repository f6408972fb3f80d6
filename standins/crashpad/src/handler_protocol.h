#pragma once
// What the client and the handler program say to each other.
//
// The handler is started as
//   crashpad_handler --client-socket=<n> --report-folder=<folder> [--metrics-folder=<folder>]
//                    [--upload-address=<upload address>] [--annotate=<key>=<value>]...
//                    [--attach=<file>]... [extra arguments]...
// with <n> its end of a SOCK_SEQPACKET socket pair. Over it:
//   handler -> client  kReady once the database is open (the client's
//                      synchronous start waits for it);
//   client -> handler  one CrashMessage per crash, sent from the signal handler;
//   handler -> client  kCaptured once the report is written (or given up).
// The handler ends when the client's end closes.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace crashpad::protocol {

inline constexpr char kReady = 'R';
inline constexpr char kCaptured = 'C';

inline constexpr std::uint32_t kCrashMagic = 0x48435231; // "HCR1"

// Plain data, written by the signal handler in one send().
struct CrashMessage {
    std::uint32_t magic;
    std::int32_t pid;
    std::int32_t tid;
    std::int32_t signal;
    std::int32_t code;
    std::uint32_t reserved;
    std::uint64_t address;
    std::uint64_t instructionPointer;
    std::uint64_t stackPointer;
};

struct HandlerOptions {
    int clientFd = -1;
    std::filesystem::path database;
    std::filesystem::path metricsDir;
    std::string url;
    std::map<std::string, std::string> annotations;
    std::vector<std::filesystem::path> attachments;
    std::vector<std::string> unknown; // arguments the handler does not know (kept for its log)
};

// The arguments after the program name.
std::vector<std::string> handlerArguments(HandlerOptions const& options, std::vector<std::string> const& extra);
// Empty when --client-socket or --report-folder is missing or malformed.
std::optional<HandlerOptions> parseHandlerArguments(std::vector<std::string> const& arguments);

} // namespace crashpad::protocol
