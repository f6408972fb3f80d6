// The crash handler set-up in a process laid out like an installed program:
// the probe executable, with or without crashpad_handler beside it, in a
// temporary folder whose "appdata" holds the crash database.
#include <csignal>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <boost/asio/ip/host_name.hpp>

#include "backend/server.h"
#include "backend/test_ca.h"
#include "crashpad/crash_report.h"
#include "crashpad/crash_report_database.h"
#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"

namespace {

// One part of a multipart body: its field name, its file name when the headers give one, and its
// raw content.
struct FormPart {
    std::string name;
    std::optional<std::string> fileName;
    std::string content;
};

// The search needs "; " before the name, so a parameter at the very start of the headers is not
// found. Without a closing quote, find returns npos and substr takes the rest of the headers.
std::optional<std::string> quotedParameter(std::string const& headers, std::string const& name)
{
    const std::string key = "; " + name + "=\"";
    const auto at = headers.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    const auto start = at + key.size();
    return headers.substr(start, headers.find('"', start) - start);
}

// The parts of a multipart/form-data body; empty when it is malformed.
std::vector<FormPart> formParts(std::string const& contentType, std::string const& body)
{
    const auto boundaryAt = contentType.find("boundary=");
    if (!contentType.starts_with("multipart/form-data;") || boundaryAt == std::string::npos)
        return {};
    // 9 is the length of "boundary=", so the delimiter is "--" followed by everything after it in
    // the content type.
    const std::string delimiter = "--" + contentType.substr(boundaryAt + 9);
    std::vector<FormPart> parts;
    if (!body.starts_with(delimiter + "\r\n"))
        return {};
    // Skips the opening delimiter and its CRLF.
    std::size_t at = delimiter.size() + 2;
    while (true) {
        const auto headersEnd = body.find("\r\n\r\n", at);
        // When headersEnd is npos this search also returns npos, so the single check below covers
        // both failures.
        const auto next = body.find("\r\n" + delimiter, headersEnd);
        if (headersEnd == std::string::npos || next == std::string::npos)
            return {};
        const auto headers = body.substr(at, headersEnd - at);
        const auto name = quotedParameter(headers, "name");
        if (!name)
            return {};
        // Content starts after the blank line (4 bytes) and stops before the CRLF that precedes
        // the next delimiter.
        parts.push_back({*name, quotedParameter(headers, "filename"), body.substr(headersEnd + 4, next - headersEnd - 4)});
        // Past the delimiter there must be either "--\r\n" ending exactly at the end of the body,
        // or a CRLF before the next part's headers. Anything else rejects the whole body.
        at = next + 2 + delimiter.size();
        if (body.compare(at, 4, "--\r\n") == 0 && at + 4 == body.size())
            return parts;
        if (body.compare(at, 2, "\r\n") != 0)
            return {};
        at += 2;
    }
}

// Each test gets its own temporary folder with the probe copied to app/probe. crashpad_handler is
// copied beside it only through placeHandler, so each test decides whether it exists.
class CrashHandlerSetup : public ::testing::Test {
protected:
    CrashHandlerSetup()
    {
        std::filesystem::create_directories(app());
        std::filesystem::copy_file(CRASH_SETUP_PROBE_PATH, app() / "probe");
    }

    std::filesystem::path app() const { return temp_ / "app"; }
    // Where the probe's set-up keeps its crash database: appdata/ProbeCrashReportDB beside the
    // executable.
    std::filesystem::path database() const { return app() / "appdata" / "ProbeCrashReportDB"; }

    void placeHandler() { std::filesystem::copy_file(CRASHPAD_HANDLER_PATH, app() / "crashpad_handler"); }

    // Runs the probe until its set-up is done; the set-up's result.
    bool run(std::vector<std::string> const& parameters)
    {
        std::vector<std::string> arguments = {(app() / "probe").string(), "Probe"};
        arguments.insert(arguments.end(), parameters.begin(), parameters.end());
        // The probe's output goes to probe.out, and output() reads that file again on every call,
        // so it always sees the latest text.
        probe_ = std::make_unique<fixtures::ChildProcess>(arguments, temp_ / "probe.out");
        // The "cwd-after" line marks the end of set-up. Success is then read only from a "result
        // 1" line; any other output counts as failure.
        EXPECT_TRUE(fixtures::eventually([this] { return output().find("cwd-after ") != std::string::npos; }))
            << output();
        return output().find("result 1") != std::string::npos;
    }

    std::string output() const { return fixtures::readFile(temp_ / "probe.out"); }

    std::string line(std::string const& key) const
    {
        const auto text = output();
        const auto at = text.find(key + " ");
        // The text after "key " up to the end of that line, or empty when the key is absent.
        return at == std::string::npos ? "" : text.substr(at + key.size() + 1, text.find('\n', at) - at - key.size() - 1);
    }

    // Sends the command on the probe's stdin and requires that the probe dies from exactly this
    // signal.
    void crash(std::string const& command, int signal)
    {
        ASSERT_TRUE(probe_->writeInput(command + "\n"));
        const auto status = probe_->wait();
        ASSERT_TRUE(status && WIFSIGNALED(*status)) << output();
        EXPECT_EQ(WTERMSIG(*status), signal);
    }

    // The warnings of the set-up's logger, in order.
    std::vector<std::string> warnings() const
    {
        std::vector<std::string> found;
        std::istringstream lines(output());
        std::string text;
        while (std::getline(lines, text)) {
            // Only warning lines from the set-up's logger count, and this prefix is cut off.
            const std::string marker = "[SetupCrashHandler] [warning] ";
            if (const auto at = text.find(marker); at != std::string::npos)
                found.push_back(text.substr(at + marker.size()));
        }
        return found;
    }

    fixtures::TempDir temp_;
    std::unique_ptr<fixtures::ChildProcess> probe_;
};

class CrashHandlerUpload : public CrashHandlerSetup {
protected:
    // Starts a TLS server signed by a test CA that answers 200 on the upload path. It also points
    // the crash handler at that CA through an environment variable, which stays set until
    // trustTestCa_ is reset or the fixture ends.
    void SetUp() override
    {
        std::filesystem::create_directory(temp_ / "pki");
        pki_ = backend::TestPki::create(temp_ / "pki");
        ASSERT_TRUE(pki_);
        server_ = std::make_unique<backend::Server>(backend::Server::Options{.tls = pki_->server});
        // The base ends in '/': the upload address has two slashes before "api".
        server_->route("POST", "//api/dump", backend::Reply::text(200, "ok"));
        ASSERT_TRUE(server_->start());
        trustTestCa_.emplace("HELMORA_CRASH_HANDLER_CA_FILE", pki_->caFile.string());
        placeHandler();
    }

    std::vector<std::string> parameters() const
    {
        // Stage environment with an explicit monitoring URL. The three ids are expected back as
        // annotations.
        return {"-Environment", "Stage", "-MonitoringUrl", server_->tlsUrl("/"), "-SessionId", "s-1",
                "-DeviceId",    "d-1",   "-InstallationId", "i-1"};
    }

    std::optional<backend::TestPki> pki_;
    std::unique_ptr<backend::Server> server_;
    std::optional<fixtures::ScopedEnv> trustTestCa_;
};

} // namespace

TEST_F(CrashHandlerUpload, ARealCrashIsReportedAndUploadedWithTheAnnotations)
{
    ASSERT_TRUE(run(parameters())) << output();
    EXPECT_NE(output().find("[SetupCrashHandler] [info] Crash Handler started successfully!"), std::string::npos);
    // The set-up must leave the working directory as it found it.
    EXPECT_EQ(line("cwd-before"), line("cwd-after"));
    // The pid is taken before the crash so the report can be matched to this process.
    const pid_t pid = probe_->pid();
    crash("segv", SIGSEGV);

    const auto request = server_->requests().waitFor(backend::pathIs("//api/dump"), std::chrono::seconds(20));
    ASSERT_TRUE(request) << output();
    EXPECT_TRUE(request->tls);
    const std::map<std::string, std::string> annotations = {
        {"format", "minidump"}, {"version", "5.14.0.1361"}, {"hostname", boost::asio::ip::host_name()},
        {"sessionid", "s-1"},   {"deviceid", "d-1"},        {"installationid", "i-1"}};
    std::map<std::string, std::string> fields;
    std::optional<crashpad::CrashReport> report;
    // The part with a file name carries the report. Every other part is an annotation field, and
    // together they must equal the expected annotations exactly.
    for (auto const& part : formParts(request->headers.value("Content-Type"), request->body)) {
        if (part.fileName) {
            EXPECT_EQ(part.name, "report");
            report = crashpad::ParseCrashReport(part.content);
        } else {
            fields[part.name] = part.content;
        }
    }
    EXPECT_EQ(fields, annotations);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->pid, pid);
    EXPECT_EQ(report->signal, SIGSEGV);
    EXPECT_EQ(report->annotations, annotations);

    // Accepted: the report moves on from completed/ to uploaded/.
    auto db = crashpad::CrashReportDatabase::Initialize(database());
    // The report moves to uploaded after the server replies, asynchronously, so the database is
    // polled.
    ASSERT_TRUE(fixtures::eventually([&] { return db->UploadedReports().size() == 1; }));
    EXPECT_TRUE(db->PendingReports().empty());
    EXPECT_EQ(db->UploadedReports()[0].id, report->id);
}

TEST_F(CrashHandlerUpload, AFailedUploadLeavesTheReportPending)
{
    // Replaces the fixture's route so the first upload gets a 503.
    server_->route("POST", "//api/dump", backend::Reply::text(503, "busy"));
    ASSERT_TRUE(run(parameters())) << output();
    crash("segv", SIGSEGV);
    ASSERT_TRUE(server_->requests().waitFor(backend::pathIs("//api/dump"), std::chrono::seconds(20)));

    auto db = crashpad::CrashReportDatabase::Initialize(database());
    ASSERT_TRUE(fixtures::eventually([&] { return output().find("stays pending: server answered 503") != std::string::npos; }))
        << output();
    EXPECT_EQ(db->PendingReports().size(), 1u);
    EXPECT_TRUE(db->UploadedReports().empty());

    // The next crash's handler offers it again, with the new report.
    server_->route("POST", "//api/dump", backend::Reply::text(200, "ok"));
    // A new probe and handler share the same database, which still holds the pending report. Both
    // reports must end up uploaded.
    ASSERT_TRUE(run(parameters())) << output();
    crash("segv", SIGSEGV);
    EXPECT_TRUE(fixtures::eventually([&] { return db->UploadedReports().size() == 2; }));
    EXPECT_TRUE(db->PendingReports().empty());
}

TEST_F(CrashHandlerUpload, AnUntrustedServerGetsNoReport)
{
    trustTestCa_.reset(); // only the system's CAs, which do not know the test CA
    ASSERT_TRUE(run(parameters())) << output();
    crash("segv", SIGSEGV);
    ASSERT_TRUE(fixtures::eventually([&] { return output().find("stays pending: TLS handshake failed") != std::string::npos; }))
        << output();
    // The handshake failed, so no request reached the server's routing.
    EXPECT_EQ(server_->requests().size(), 0u);
    EXPECT_EQ(crashpad::CrashReportDatabase::Initialize(database())->PendingReports().size(), 1u);
}

TEST_F(CrashHandlerUpload, AnIntentionalCrashLeavesNoReport)
{
    ASSERT_TRUE(run(parameters())) << output();
    // Linux keeps only 15 characters of a process name, so "crashpad_handler" appears as
    // "crashpad_handle". Exactly one such child is expected.
    const auto handlers = fixtures::childProcesses(probe_->pid(), "crashpad_handle");
    ASSERT_EQ(handlers.size(), 1u);
    // The intentional crash ends in SIGABRT, and the checks below require that it leaves no report
    // and no upload.
    crash("intentional-crash", SIGABRT);
    // The handler ends once its client has gone; by then it would have written.
    ASSERT_TRUE(fixtures::eventually([&] { return !fixtures::isRunning(handlers[0]); }));
    auto db = crashpad::CrashReportDatabase::Initialize(database());
    EXPECT_TRUE(db->PendingReports().empty());
    EXPECT_TRUE(db->UploadedReports().empty());
    EXPECT_EQ(server_->requests().size(), 0u);
}

TEST_F(CrashHandlerSetup, WithoutTheHandlerNothingStartsAndTheDirectoryStays)
{
    // The database folder exists, so the set-up switches into it on the way.
    std::filesystem::create_directories(database());
    // With no handler beside the probe, set-up fails with a single warning and returns to the
    // starting directory.
    EXPECT_FALSE(run({"-MonitoringUrl", "https://logs.test"}));
    EXPECT_EQ(warnings(), std::vector<std::string>{"Crash Handler executable is not on expected path!"});
    EXPECT_EQ(line("cwd-before"), line("cwd-after"));
    // Rules out both lines being empty, which would also compare equal.
    EXPECT_FALSE(line("cwd-before").empty());
}

TEST_F(CrashHandlerSetup, ADatabaseFolderThatCannotBeMadeGivesThreeWarnings)
{
    placeHandler();
    // The folder is a link to a place below a file: it can neither be made nor looked at.
    fixtures::writeFile(temp_ / "blocker", "x");
    std::filesystem::create_directories(app() / "appdata");
    // The link's target lies below a regular file, so creating the folder fails and inspecting it
    // fails too, which gives the three warnings in this order.
    std::filesystem::create_symlink(temp_ / "blocker" / "db", database());
    EXPECT_FALSE(run({"-MonitoringUrl", "https://logs.test"}));
    const auto found = warnings();
    ASSERT_EQ(found.size(), 3u) << output();
    EXPECT_EQ(found[0], "Couldn't create crash report database on " + database().string() + " location.");
    EXPECT_EQ(found[1], "DB Location doesn't exist yet!");
    EXPECT_TRUE(found[2].starts_with("Permissions on folder: ")) << found[2];
    EXPECT_EQ(line("cwd-before"), line("cwd-after"));
}

TEST_F(CrashHandlerSetup, WithoutAUserWritePathNoDatabaseIsMadeElsewhere)
{
    placeHandler();
    // A file stands where the appdata folder should be.
    fixtures::writeFile(app() / "appdata", "not a folder");
    EXPECT_FALSE(run({"-MonitoringUrl", "https://logs.test"}));
    const auto found = warnings();
    ASSERT_EQ(found.size(), 3u) << output();
    EXPECT_EQ(found[0], "Couldn't create crash report database on ProbeCrashReportDB location.");
    // The database must not have been created under its bare relative name in the final working
    // directory.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(line("cwd-after")) / "ProbeCrashReportDB"));
}
