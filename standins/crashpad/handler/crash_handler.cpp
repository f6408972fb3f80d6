/*
 * Runs the handler loop for one client connected through an inherited socket. After parsing the
 * arguments and opening the database, it asks the kernel for the peer's pid with SO_PEERCRED and
 * sends a ready byte. Each complete crash message then goes through four steps: it is captured,
 * written as a completed report, answered with a captured byte, and followed by an attempt to
 * upload every pending report. Uploading comes after the answer, so the crashing client waits only
 * for the capture, not for the network.
 */
#include "crash_handler.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

#include "capture.h"
#include "crashpad/crash_report_database.h"
#include "file_io.h"
#include "handler_protocol.h"
#include "upload.h"

namespace crashpad::handler {

namespace {

void note(std::string const& text)
{
    std::fprintf(stderr, "crashpad_handler: %s\n", text.c_str());
}

bool sendByte(int socket, char byte)
{
    // The send is retried when a signal interrupts it. MSG_NOSIGNAL, together with SIGPIPE being
    // ignored, keeps a vanished client from killing the handler.
    ssize_t sent;
    do
        sent = ::send(socket, &byte, 1, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == 1;
}

std::filesystem::path extraCaFile()
{
    // The variable is read again for each report uploaded; when it is unset, the empty path means
    // only the system's certificates are used.
    const char* file = std::getenv(kExtraCaFileVariable);
    return file != nullptr ? std::filesystem::path(file) : std::filesystem::path();
}

void uploadPending(CrashReportDatabase& database, protocol::HandlerOptions const& options)
{
    Settings* settings = database.GetSettings();
    // A settings file that is missing, unreadable or invalid counts as uploads disabled.
    if (options.url.empty() || settings == nullptr || !settings->GetUploadsEnabled().value_or(false))
        return;
    for (auto const& report : database.PendingReports()) {
        auto content = io::readFile(report.path);
        // A report that cannot be read or parsed stays in completed/ and is skipped on every later
        // pass.
        auto parsed = content ? ParseCrashReport(*content) : std::nullopt;
        if (!parsed) {
            note("skipping the unreadable report " + report.id);
            continue;
        }
        // The raw file bytes are uploaded as they are; only the form fields come from the parsed
        // report's annotations.
        Upload upload{options.url, parsed->annotations, report.id + ".report", std::move(*content), extraCaFile()};
        std::string failure;
        if (!uploadReport(upload, failure)) {
            note("report " + report.id + " stays pending: " + failure);
            continue;
        }
        // If the move fails, the report stays pending and may be uploaded again after the next
        // crash.
        if (!database.MarkUploaded(report.id))
            note("report " + report.id + " was uploaded but stays in completed/");
    }
}

} // namespace

int runCrashHandler(std::vector<std::string> const& arguments)
{
    // Ignoring SIGPIPE turns a write to a closed socket into an error return instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    const auto options = protocol::parseHandlerArguments(arguments);
    if (!options) {
        note("usage: crashpad_handler --client-socket=<n> --report-folder=<folder> [--metrics-folder=<folder>] "
             "[--upload-address=<url>] [--annotate=<key>=<value>]... [--attach=<file>]...");
        return 2;
    }
    // Unknown arguments only produce a warning; the handler still runs.
    for (auto const& argument : options->unknown)
        note("ignoring the argument " + argument);

    auto database = CrashReportDatabase::Initialize(options->database);
    if (!database) {
        note("cannot open the database " + options->database.string());
        return 3;
    }
    const int socket = options->clientFd;
    ucred peer{};
    socklen_t size = sizeof peer;
    // The pid comes from the kernel's credentials for the socket. The ready byte is sent only once
    // that pid is known.
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || !sendByte(socket, protocol::kReady)) {
        note(std::string("the client socket is unusable: ") + std::strerror(errno));
        return 4;
    }
    note("ready for process " + std::to_string(peer.pid));

    while (true) {
        protocol::CrashMessage message{};
        const ssize_t got = ::recv(socket, &message, sizeof message, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // recv returns 0 when the client closes its end in order; any other error also ends the
        // handler with status 0.
        if (got <= 0)
            return 0; // the client has gone
        // Only the process that started us is captured, whatever the message claims.
        if (got != static_cast<ssize_t>(sizeof message) || message.magic != protocol::kCrashMagic ||
            message.pid != peer.pid) {
            note("ignoring a malformed crash message");
            // Malformed messages are still answered, so the client's signal handler does not wait
            // out its timeout.
            sendByte(socket, protocol::kCaptured);
            continue;
        }
        const std::string id = CrashReportDatabase::NewReportId();
        const bool written =
            database->WriteCompletedReport(id, FormatCrashReport(captureCrash(id, peer.pid, message, *options)));
        if (!written)
            note("cannot write the report " + id);
        // The answer is sent even when the report could not be written, but the upload pass then
        // does not run.
        sendByte(socket, protocol::kCaptured);
        if (written)
            uploadPending(*database, *options);
    }
}

} // namespace crashpad::handler
