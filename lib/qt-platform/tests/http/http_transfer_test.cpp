// Uploading a file as a request body and downloading a body into a file.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QObject>
#include <QThread>

#include "backend/server.h"
#include "platform_fixture.h"

using namespace std::chrono_literals;

namespace {

class HttpTransferTest : public PlatformTest {
protected:
    // ASSERT_TRUE in SetUp stops the test before its body runs when the server cannot start.
    void SetUp() override { ASSERT_TRUE(server.start()); }

    // Builds a query for `path` on this test's own server, with `outcome` collecting its events.
    IHttpQuery::Ptr query(std::string const& path, Outcome& outcome) { return newQuery(server.url(path), outcome); }

    // Progress reports, copied on the Qt thread where they arrive.
    struct Progress {
        // Guards both vectors: the handler appends on the Qt thread while the test thread reads
        // through all().
        std::mutex mutex;
        std::vector<common::FileTransferProgressInfo> reports;
        // Kept in step with `reports`: entry i is the thread that delivered report i, compared
        // below with the query's own thread.
        std::vector<QThread*> threads;

        IHttpQuery::ProgressHandler handler()
        {
            // Captures `this`, so the Progress must outlive the query; each test declares it
            // before the query, which is therefore destroyed first.
            return [this](common::FileTransferProgressInfo info) {
                std::lock_guard lock(mutex);
                reports.push_back(std::move(info));
                threads.push_back(QThread::currentThread());
            };
        }
        // Returns a copy taken under the lock, so the caller can iterate while more reports may
        // still arrive.
        std::vector<common::FileTransferProgressInfo> all()
        {
            std::lock_guard lock(mutex);
            return reports;
        }
    };

    backend::Server server;
    fixtures::TempDir files;
};

// Fills `count` bytes with the repeating alphabet, e.g. bytes(28) is
// "abcdefghijklmnopqrstuvwxyzab", so a body cut or shifted by anything but a multiple of 26 bytes
// does not compare equal.
std::string bytes(std::size_t count)
{
    std::string text(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        text[i] = static_cast<char>('a' + i % 26);
    return text;
}

} // namespace

TEST_F(HttpTransferTest, AnUploadIsAPutOfTheFileWithItsNameTypeAndLength)
{
    server.route("PUT", "/upload", backend::Reply::text(201, "stored"));
    auto const content = bytes(200000);
    // The space in the name must reach the Content-Disposition header inside the quotes,
    // unchanged.
    auto const path = files / "a b.txt";
    fixtures::writeFile(path, content);

    Outcome outcome;
    Progress progress;
    auto q = query("/upload", outcome);
    q->setOperation(IHttpQuery::POST);                // replaced by PUT
    q->setContentType("text/plain");                  // replaced
    q->setRawHeader("X-Transfer", "1");
    q->setUploadProgressHandler(progress.handler());
    q->transferFile(path.string());
    ASSERT_TRUE(runUntilFinished(outcome));

    EXPECT_EQ(outcome.events, (std::vector<std::string>{"finished true"}));
    auto const seen = server.requests().all();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_EQ(seen[0].headers.value("Content-Disposition"), "attachment; filename=\"a b.txt\"");
    EXPECT_EQ(seen[0].headers.value("Content-Type"), "application/octet-stream");
    // The POST and text/plain set above do not reach the server: an upload goes out as a PUT with
    // application/octet-stream, while the custom header is kept.
    EXPECT_EQ(seen[0].headers.value("Content-Length"), std::to_string(content.size()));
    EXPECT_EQ(seen[0].headers.value("X-Transfer"), "1");
    EXPECT_EQ(seen[0].body, content);
    EXPECT_EQ(q->getStatusCode(), 201);
    EXPECT_EQ(q->getStringResponse(), "stored");

    auto const reports = progress.all();
    auto const size = static_cast<std::int64_t>(content.size());
    // Once the total is known every report carries it, and the last one is
    // the complete one: an owner computing a share never divides by zero.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().transferredBytes, size);
    EXPECT_EQ(reports.back().totalBytes, size);
    // Reports before the first one with a positive total may still carry zero or -1; from that one
    // on, every report must carry the file size.
    auto const known = std::find_if(reports.begin(), reports.end(), [](auto const& r) { return r.totalBytes > 0; });
    for (auto report = known; report != reports.end(); ++report)
        EXPECT_EQ(report->totalBytes, size) << report->transferredBytes;
    for (auto const& report : reports)
        EXPECT_EQ(report.filePath, path.string());
    // Progress arrives on the query's own thread, the platform's Qt thread.
    auto* object = dynamic_cast<QObject*>(q.get());
    // The dynamic_cast gives null when the query is not a QObject; the ASSERT stops before it is
    // dereferenced.
    ASSERT_NE(object, nullptr);
    for (auto* thread : progress.threads)
        EXPECT_EQ(thread, object->thread());
}

TEST_F(HttpTransferTest, TheFileNameIsEscapedInTheContentDisposition)
{
    server.route("PUT", "/upload", backend::Reply::text(200, "ok"));
    auto const path = files / "say \"hi\" \\ bye.txt";
    fixtures::writeFile(path, "x");
    Outcome outcome;
    auto q = query("/upload", outcome);
    q->transferFile(path.string());
    ASSERT_TRUE(runUntilFinished(outcome));
    EXPECT_EQ(server.requests().all().at(0).headers.value("Content-Disposition"),
              R"(attachment; filename="say \"hi\" \\ bye.txt")");
}

TEST_F(HttpTransferTest, AnUploadThatCannotStartFailsAndSendsNothing)
{
    // Created so the control-character case fails on its name rather than because the file is
    // missing.
    fixtures::writeFile(files / "line\nbreak.txt", "x");
    struct Case {
        char const* name;
        std::string path;
        char const* logLine;
    };
    // The empty path, the missing file and the folder fail before any request, and so does the
    // newline in a name; each case expects its own warning line.
    Case const cases[] = {
        {"empty path", "", "File path is empty in transfer file."},
        {"missing file", (files / "missing.txt").string(), "failed to open for read the requested file to transfer"},
        {"a folder", files.path().string(), "failed to open for read the requested file to transfer"},
        {"control character in the name", (files / "line\nbreak.txt").string(), "holds control characters"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        auto q = query("/upload", outcome);
        q->transferFile(c.path);
        ASSERT_TRUE(runUntilFinished(outcome));
        EXPECT_EQ(outcome.events, (std::vector<std::string>{"error UnknownContentError", "finished false"}));
        EXPECT_TRUE(log.has("QtPlatform", "warning", c.logLine));
    }
    // Checked after the loop: none of the four cases reached the server.
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(HttpTransferTest, ADownloadReplacesTheTargetAndReportsProgress)
{
    auto const content = bytes(300000);
    // 300000 bytes sent as three pieces of 100000, 20 ms apart, so the download reports progress
    // in steps.
    server.route("GET", "/file", backend::Reply{.body = content, .pieceSize = 100000, .pieceDelay = 20ms});
    auto const target = files / "target.bin";
    // A target that is only overwritten and not truncated would keep 200000 trailing bytes and
    // fail the size check below.
    fixtures::writeFile(target, bytes(500000)); // longer than the download: must be cut

    Outcome outcome;
    Progress progress;
    auto q = query("/file", outcome);
    q->setOperation(IHttpQuery::POST); // a download is always a GET
    q->setDownloadProgressHandler(progress.handler());
    std::string atFinish;
    // Reads the target inside the finished handler, so the data must already be on disk when
    // finished is reported; it records success in `outcome` itself for the checks below.
    q->setFinishedHandler([&](bool success) {
        atFinish = fixtures::readFile(target); // the file is complete and closed by now
        outcome.success = success;
    });
    q->downloadFile(target.string());
    ASSERT_TRUE(runUntilFinished(outcome));

    EXPECT_TRUE(*outcome.success);
    EXPECT_EQ(atFinish.size(), content.size());
    // EXPECT_TRUE on == keeps a failure from printing two 300000-byte strings.
    EXPECT_TRUE(atFinish == content);
    EXPECT_EQ(server.requests().all().at(0).method, "GET");
    // A download writes its body to the file, so the in-memory response stays empty.
    EXPECT_TRUE(q->getResponse().empty());
    auto const reports = progress.all();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().transferredBytes, static_cast<std::int64_t>(content.size()));
    for (auto const& report : reports) {
        EXPECT_EQ(report.totalBytes, static_cast<std::int64_t>(content.size()));
        EXPECT_EQ(report.filePath, target.string());
    }
}

TEST_F(HttpTransferTest, ADownloadWithoutALengthReportsAnUnknownTotal)
{
    // UntilClose framing sends no length: the body ends when the connection closes, here after 20
    // pieces of 1000 bytes.
    server.route("GET", "/stream", backend::Reply{.body = bytes(20000),
                                                  .framing = backend::Framing::UntilClose,
                                                  .pieceSize = 1000,
                                                  .pieceDelay = 20ms});
    Outcome outcome;
    Progress progress;
    auto q = query("/stream", outcome);
    q->setDownloadProgressHandler(progress.handler());
    q->downloadFile((files / "stream.bin").string());
    ASSERT_TRUE(runUntilFinished(outcome));
    EXPECT_TRUE(*outcome.success);
    auto const reports = progress.all();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().totalBytes, -1); // the end is known only at the end
    EXPECT_EQ(fixtures::readFile(files / "stream.bin").size(), 20000u);
}

TEST_F(HttpTransferTest, ADownloadCutOffHalfwayKeepsWhatArrived)
{
    auto const content = bytes(100000);
    // The server closes the connection after 40000 of the 100000 body bytes.
    server.route("GET", "/cut", backend::Reply{.body = content, .closeAfterBodyBytes = 40000});
    Outcome outcome;
    auto q = query("/cut", outcome);
    q->downloadFile((files / "cut.bin").string());
    ASSERT_TRUE(runUntilFinished(outcome));
    EXPECT_FALSE(*outcome.success);
    ASSERT_EQ(outcome.events.size(), 2u);
    // rfind at position 0 checks only that the first event starts with "error ", whatever the
    // error code.
    EXPECT_EQ(outcome.events[0].rfind("error ", 0), 0u);
    EXPECT_EQ(fixtures::readFile(files / "cut.bin"), content.substr(0, 40000));
}

TEST_F(HttpTransferTest, ADownloadIntoAnUnwritableTargetFails)
{
    server.route("GET", "/file", backend::Reply::text(200, bytes(300000)));
    struct Case {
        char const* name;
        std::string target;
        bool sent;
    };
    // A missing folder fails at open, before any request is sent; /dev/full opens, but every write
    // to it fails, so the request goes out and the failure comes while writing.
    Case const cases[] = {
        {"folder missing", (files / "no-such-folder" / "x.bin").string(), false},
        {"a full disk", "/dev/full", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the recorded requests so each case counts only its own.
        server.requests().clear();
        Outcome outcome;
        auto q = query("/file", outcome);
        q->downloadFile(c.target);
        ASSERT_TRUE(runUntilFinished(outcome));
        EXPECT_EQ(outcome.events, (std::vector<std::string>{"error UnknownContentError", "finished false"}));
        // A failed write ends the query as an error, not as a cancellation.
        EXPECT_FALSE(q->isCanceled());
        EXPECT_EQ(server.requests().size(), c.sent ? 1u : 0u);
    }
    // Each line comes from one of the two cases, so both are checked once after the loop.
    EXPECT_TRUE(log.has("QtPlatform", "warning", "failed to open for write the requested file to transfer"));
    EXPECT_TRUE(log.has("QtPlatform", "warning", "failed to write the transferred data"));
}

TEST_F(HttpTransferTest, AbortingADownloadCancelsIt)
{
    // 20 pieces 50 ms apart take about a second, leaving time to abort in the middle.
    server.route("GET", "/slow", backend::Reply{.body = bytes(20000), .pieceSize = 1000, .pieceDelay = 50ms});
    Outcome outcome;
    Progress progress;
    auto q = query("/slow", outcome);
    q->setDownloadProgressHandler(progress.handler());
    q->downloadFile((files / "slow.bin").string());
    // Waits for the first progress report so the abort comes after data has started to arrive.
    ASSERT_TRUE(runUntil([&] { return !progress.all().empty(); }));
    q->abort();
    ASSERT_TRUE(runUntilFinished(outcome));
    EXPECT_EQ(outcome.events, (std::vector<std::string>{"error OperationCanceledError", "finished false"}));
    EXPECT_TRUE(q->isCanceled());
}
