// The downloader against the local backend: what its queries send, the file
// a download writes (and the names it refuses), the retries of both
// operations with their delays, and that destroying it silences it. The
// scheduler's clock runs faster than real time; the delays between attempts
// are measured in its time where the backend saw each request arrive.

#include "downloader/downloader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/ilogger.h"
#include "network_client_test.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Every file under `folder`, as paths relative to it.
std::vector<std::string> filesUnder(fs::path const& folder)
{
    // A failing iterator, as for a missing folder, ends the loop quietly with whatever was found
    // so far.
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        if (!it->is_directory())
            files.push_back(fs::relative(it->path(), folder).string());
    // Sorted so comparisons don't depend on directory order.
    std::sort(files.begin(), files.end());
    return files;
}

std::string contentOf(fs::path const& file)
{
    // Read in binary mode; a missing file gives an empty string.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A route that answers from a script, one reply per request (the last one
// again once the script is used up), and notes in the scheduler's time when
// each request arrived.
class ScriptedRoute {
public:
    ScriptedRoute(backend::Server& server, std::string const& path, std::vector<backend::Reply> script,
                  std::function<std::chrono::steady_clock::time_point()> clock)
        : script_(std::move(script)), clock_(std::move(clock))
    {
        // The handler may run on the server's own threads, hence the lock around arrivals_.
        server.route("GET", path, [this](backend::Request const&) {
            std::lock_guard lock(mutex_);
            arrivals_.push_back(clock_());
            // Picks index min(n - 1, size - 1), so with a three-reply script the fourth and later
            // requests get the third reply. The script must not be empty, or at() throws; the get
            // test builds a route only when a script is given.
            return script_.at(std::min(arrivals_.size() - 1, script_.size() - 1));
        });
    }

    std::size_t count() const
    {
        std::lock_guard lock(mutex_);
        return arrivals_.size();
    }

    // The time between each request and the one before it, in milliseconds.
    std::vector<long> gaps() const
    {
        std::lock_guard lock(mutex_);
        std::vector<long> gaps;
        // n arrivals give n - 1 gaps.
        for (std::size_t i = 1; i < arrivals_.size(); ++i)
            gaps.push_back(
                std::chrono::duration_cast<std::chrono::milliseconds>(arrivals_[i] - arrivals_[i - 1]).count());
        return gaps;
    }

private:
    // Guards arrivals_ between the server's handler and the test thread.
    mutable std::mutex mutex_;
    std::vector<backend::Reply> script_;
    std::function<std::chrono::steady_clock::time_point()> clock_;
    std::vector<std::chrono::steady_clock::time_point> arrivals_;
};

// A 200 reply with a zip content type and the given Content-Disposition.
backend::Reply file(std::string const& contentDisposition, std::string const& body)
{
    backend::Reply reply{.status = 200, .body = body};
    reply.headers.set("Content-Type", "application/zip");
    reply.headers.set("Content-Disposition", contentDisposition);
    return reply;
}

struct DownloadResult {
    // Counts completions so a test can check that exactly one arrived.
    int calls = 0;
    bool success = false;
    fs::path path;
};

template <int Speed>
class DownloaderTestBase : public NetworkClientTest {
protected:
    DownloaderTestBase() : NetworkClientTest(Speed) {}

    ~DownloaderTestBase() override { downloader.reset(); }

    auto clockFunction()
    {
        // Scheduler time, which is what ScriptedRoute records arrivals in.
        return [this] { return clock(); };
    }

    void download(std::string const& url, fs::path const& directory, DownloadResult& result)
    {
        // The callback holds result by reference, so result must outlive the downloader or its
        // completion.
        downloader->download(url, directory, [&result](bool success, fs::path const& path) {
            ++result.calls;
            result.success = success;
            result.path = path;
        });
    }

    fs::path downloads = root.path() / "Applications";
    std::unique_ptr<common::IDownloader> downloader = common::IDownloader::create(
        *platform, scheduler->getTaskQueue("UnattendedDownloader"), common::ILogger::create("Downloader"));
};

// Slow enough clocks that the time a request takes on a loaded machine stays
// well inside the margin between one delay and the next.
using DownloaderTest = DownloaderTestBase<2>;
using DownloaderGetTest = DownloaderTestBase<1>;

} // namespace

TEST_F(DownloaderTest, WritesTheFileTheServerNamesAfterAGetWithTheUserAgentFollowingRedirects)
{
    // The 302 checks that download() follows redirects, since the file is served only at /files/1.
    server.route("GET", "/installers/latest", backend::Reply{.status = 302, .headers = {{"Location", "/files/1"}}});
    // Six bytes including a NUL and 0xFF. The length is given so the string doesn't stop at the
    // NUL.
    server.route("GET", "/files/1", file("attachment; filename=Setup.zip", std::string("PK\3\4\0\xff", 6)));

    DownloadResult result;
    download(server.tlsUrl("/installers/latest"), downloads / "new", result);
    ASSERT_TRUE(runUntil([&] { return result.calls > 0; }));
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.path, downloads / "new" / "Setup.zip");
    EXPECT_EQ(contentOf(result.path), std::string("PK\3\4\0\xff", 6));
    // Only the write bits are checked: mode 0644 gives group and others none.
    EXPECT_EQ(fs::status(result.path).permissions() & (fs::perms::group_write | fs::perms::others_write),
              fs::perms::none);

    // The network library may send a GET again on a fresh connection: what
    // counts is that the redirect was followed and every request alike.
    auto const seen = server.requests().all();
    std::set<std::string> paths;
    for (auto const& request : seen)
        paths.insert(request.path);
    // Compared as a set, since one path may show up more than once.
    EXPECT_EQ(paths, (std::set<std::string>{"/installers/latest", "/files/1"}));
    for (auto const& request : seen) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.headers.values("User-Agent"), std::vector<std::string>{"Mac OS X 10_13_6"});
        EXPECT_TRUE(request.body.empty());
    }
    EXPECT_EQ(seen.back().path, "/files/1");
    EXPECT_TRUE(log.has("Downloader", "info", "download started from: " + server.tlsUrl("/installers/latest")));
    EXPECT_TRUE(log.has("Downloader", "info", "downloaded file write succeeded: " + result.path.string()));

    // Leaves time for a late second completion, which must not come.
    runFor(200ms);
    EXPECT_EQ(result.calls, 1);
}

TEST_F(DownloaderTest, AFileLargerThanATextReplyIsStillDownloaded)
{
    // One byte over the platform's default reply limit, which get() keeps; download queries raise
    // the limit to 1 GiB.
    std::string const bytes(IHttpQuery::kDefaultResponseLimit + 1, 'z');
    server.route("GET", "/files/big", file("attachment; filename=Big.zip", bytes));
    DownloadResult result;
    download(server.tlsUrl("/files/big"), downloads, result);
    ASSERT_TRUE(runUntil([&] { return result.calls > 0; }, 60s));
    EXPECT_TRUE(result.success);
    EXPECT_EQ(fs::file_size(downloads / "Big.zip"), bytes.size());
}

TEST_F(DownloaderTest, TakesOnlyAPlainFileNameFromContentDisposition)
{
    struct Case {
        std::string contentDisposition;
        // The file written; empty when the download must fail.
        std::string written;
        std::string logged;
    };
    // FileName shows that names match ignoring case, size=6 that other parameters are ignored, and
    // the blank case that tokens are trimmed. The backslash case's header holds ..\\evil.zip in
    // quotes, which unquotes to ..\evil.zip and is refused for the backslash. The unclosed quote
    // keeps its quote and "" gives an empty name; both are refused.
    const std::vector<Case> cases = {
        {"attachment; FileName=Setup.zip", "Setup.zip", ""},
        {"attachment; filename=\"Setup 1.zip\"", "Setup 1.zip", ""},
        {"attachment; filename=Setup.zip; size=6", "Setup.zip", ""},
        {"attachment;filename=  Setup.zip  ", "Setup.zip", ""},
        {"attachment", "", "Cannot find filename in request header"},
        {"", "", "Cannot find filename in request header"},
        {"attachment; filename=../../evil.zip", "", "Refusing file name from request header"},
        {"attachment; filename=\"../evil.zip\"", "", "Refusing file name from request header"},
        {"attachment; filename=/tmp/evil.zip", "", "Refusing file name from request header"},
        {"attachment; filename=..", "", "Refusing file name from request header"},
        {"attachment; filename=\"..\\\\evil.zip\"", "", "Refusing file name from request header"},
        {"attachment; filename=\"evil\tname.zip\"", "", "Refusing file name from request header"},
        {"attachment; filename=\"unclosed.zip", "", "Refusing file name from request header"},
        {"attachment; filename=\"\"", "", "Refusing file name from request header"},
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.contentDisposition);
        log.clear();
        const std::string path = "/files/" + std::to_string(++n);
        backend::Reply reply = file(c.contentDisposition, "zip bytes");
        // The empty case removes the header, so that reply has no Content-Disposition at all.
        if (c.contentDisposition.empty())
            reply.headers.remove("Content-Disposition");
        server.route("GET", path, reply);
        // A directory two levels below its own number, so a success leaves exactly "in/<name>"
        // under that number.
        const fs::path directory = downloads / std::to_string(n) / "in";

        DownloadResult result;
        download(server.url(path), directory, result);
        ASSERT_TRUE(runUntil([&] { return result.calls > 0; }));
        if (c.written.empty()) {
            EXPECT_FALSE(result.success);
            EXPECT_EQ(result.path, fs::path());
            EXPECT_TRUE(log.has("Downloader", "error", c.logged));
            EXPECT_TRUE(log.has("Downloader", "error", "downloaded file write failed: "));
            // Failed cases still create their directories, but filesUnder lists files only, and
            // successful cases remove theirs right after.
            EXPECT_EQ(filesUnder(root.path()), std::vector<std::string>{}) << "nothing written anywhere";
        } else {
            EXPECT_TRUE(result.success);
            EXPECT_EQ(result.path, directory / c.written);
            EXPECT_EQ(filesUnder(downloads / std::to_string(n)), std::vector<std::string>{"in/" + c.written});
            // Clearing the downloads keeps this file out of later failed cases' check of the whole
            // root.
            fs::remove_all(downloads);
        }
    }
}

TEST_F(DownloaderTest, RetriesEveryFailureFiveTimesTwoSecondsApartThenGivesUp)
{
    ScriptedRoute route(server, "/files/broken", {backend::Reply::text(500, "down")}, clockFunction());
    const fs::path directory = downloads / "broken";

    DownloadResult result;
    download(server.tlsUrl("/files/broken"), directory, result);
    ASSERT_TRUE(runUntil([&] { return result.calls > 0; }, 60s));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.path, fs::path());
    // The first request plus five retries.
    EXPECT_EQ(route.count(), 6u);
    for (long gap : route.gaps()) {
        // Each gap is at least kDownloadRetryDelay; the upper bound leaves room for a slow
        // request.
        EXPECT_GE(gap, 2000);
        EXPECT_LT(gap, 4000);
    }
    EXPECT_EQ(log.count("Downloader", "error", "Download failed from: " + server.tlsUrl("/files/broken") +
                                                  " with Error Code: InternalServerError"),
              6u);
    EXPECT_TRUE(log.has("Downloader", "error", "Try to download again from: " + server.tlsUrl("/files/broken") +
                                                   ", try count: 4"));
    // The attempt with tryCount 5 gives up instead of logging another retry.
    EXPECT_FALSE(log.has("Downloader", "error", "try count: 5"));
    runFor(300ms);
    EXPECT_EQ(route.count(), 6u);
    EXPECT_EQ(result.calls, 1);

    // The folder of the failed download is what removeTempFolder removes, once.
    ASSERT_TRUE(fs::is_directory(directory));
    // Nothing was written, so the folder is empty and std::filesystem::remove can delete it. The
    // second call finds nothing, returns false, and logs no warning.
    EXPECT_TRUE(downloader->removeTempFolder());
    EXPECT_FALSE(fs::exists(directory));
    EXPECT_FALSE(downloader->removeTempFolder());
    EXPECT_FALSE(log.has("Downloader", "warning", "Couldn't remove temporary folder"));
}

TEST_F(DownloaderTest, ARetryThatSucceedsDeliversTheFile)
{
    // The 503 fails, the second reply closes after two body bytes and fails too, and only the
    // third succeeds. download() retries every failure, not only those get() retries.
    ScriptedRoute route(server, "/files/flaky",
                        {backend::Reply::text(503, "busy"),
                         backend::Reply{.status = 200, .body = "cut short", .closeAfterBodyBytes = 2},
                         file("attachment; filename=agent.zip", "agent")},
                        clockFunction());
    DownloadResult result;
    download(server.url("/files/flaky"), downloads, result);
    ASSERT_TRUE(runUntil([&] { return result.calls > 0; }, 30s));
    EXPECT_TRUE(result.success);
    EXPECT_EQ(contentOf(downloads / "agent.zip"), "agent");
    EXPECT_EQ(route.count(), 3u);
    // tempFolder_ is set only when the retries run out.
    EXPECT_FALSE(downloader->removeTempFolder()) << "no download failed for good";
}

TEST_F(DownloaderTest, AnUnusableDirectoryEndsTheCallAtOnce)
{
    // A regular file in the way makes "plain-file/sub" impossible to create.
    fixtures::writeFile(root.path() / "plain-file", "x");
    struct Case {
        fs::path directory;
        std::string warning;
    };
    for (auto const& c : {Case{"", "Could not download file, because path is empty."},
                          Case{root.path() / "plain-file" / "sub",
                               "Could not download file, because target directory can not be created."}}) {
        SCOPED_TRACE(c.directory);
        DownloadResult result;
        download(server.url("/never"), c.directory, result);
        // Checked straight after the call, without running the scheduler, because these failures
        // call back inside download().
        EXPECT_EQ(result.calls, 1) << "inside the call";
        EXPECT_FALSE(result.success);
        // Both failures report the directory they were given.
        EXPECT_EQ(result.path, c.directory);
        EXPECT_TRUE(log.has("Downloader", "warning", c.warning));
    }
    runFor(100ms);
    // Neither case reached the queue, so no request was made.
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(DownloaderTest, DestroyingItDropsAScheduledRetryAndItsCompletion)
{
    ScriptedRoute route(server, "/files/broken", {backend::Reply::text(500, "down")}, clockFunction());
    DownloadResult result;
    download(server.url("/files/broken"), downloads, result);
    // This log line means the retry has been pushed with its 2000 ms delay.
    ASSERT_TRUE(runUntil([&] { return log.has("Downloader", "error", "Try to download again from"); }));
    downloader.reset();
    runFor(1500ms); // more than the retry's delay in scheduler time
    // Only the first request arrived; the dropped retry never ran.
    EXPECT_EQ(route.count(), 1u);
    EXPECT_EQ(result.calls, 0);

    // Likewise a query still running.
    server.route("GET", "/files/slow", backend::Reply::hangForever());
    // A fresh downloader on the same named queue for the second half of the test.
    downloader = common::IDownloader::create(*platform, scheduler->getTaskQueue("UnattendedDownloader"),
                                             common::ILogger::create("Downloader"));
    download(server.url("/files/slow"), downloads, result);
    // Two requests in all: the first /files/broken one above and now /files/slow, which never gets
    // an answer.
    ASSERT_TRUE(runUntil([&] { return server.requests().size() == 2; }));
    downloader.reset();
    runFor(200ms);
    // The query went with the downloader, and its handlers never ran.
    EXPECT_EQ(result.calls, 0);
}

TEST_F(DownloaderGetTest, RetriesOnlyTheListedErrorsWithGrowingDelays)
{
    // A second server, used only for its address.
    backend::Server closed;
    ASSERT_TRUE(closed.start());
    closed.stop(); // its port now refuses connections
    struct Case {
        std::string name;
        std::string url; // a path on the server, or a full URL
        std::vector<backend::Reply> script;
        int maxRetries;
        bool success;
        std::string body;
        std::size_t attempts;
    };
    // 404 and 500 are retried, while 503 and 403 are not; with maxRetries 0 a 500 makes one
    // request. The refused case has no route, so its attempts are not counted.
    const std::vector<Case> cases = {
        {"ok", "/get/ok", {backend::Reply::json(200, R"({"v":1})")}, 3, true, R"({"v":1})", 1},
        {"server errors, as often as allowed", "/get/500", {backend::Reply::text(500, "x")}, 3, false, "", 4},
        {"no retries allowed", "/get/500-none", {backend::Reply::text(500, "x")}, 0, false, "", 1},
        {"not found, then found", "/get/404", {backend::Reply::text(404, ""), backend::Reply::text(200, "late")}, 3,
         true, "late", 2},
        {"unavailable is not retried", "/get/503", {backend::Reply::text(503, "x")}, 3, false, "", 1},
        {"forbidden is not retried", "/get/403", {backend::Reply::text(403, "x")}, 3, false, "", 1},
        {"refused connection", closed.url("/get/refused"), {}, 3, false, "", 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Only cases with a script get a route, so the refused case is checked by its outcome and
        // the log alone.
        std::optional<ScriptedRoute> route;
        if (!c.script.empty())
            route.emplace(server, c.url, c.script, clockFunction());
        const std::string url = c.url.starts_with("/") ? server.url(c.url) : c.url;
        int calls = 0;
        bool success = false;
        // Starts as "unset" so that an empty body on failure shows the callback set it.
        std::string body = "unset";
        downloader->get(
            url,
            [&](bool ok, std::string const& text) {
                ++calls;
                success = ok;
                body = text;
            },
            c.maxRetries);
        ASSERT_TRUE(runUntil([&] { return calls > 0; }, 30s));
        EXPECT_EQ(success, c.success);
        EXPECT_EQ(body, c.body);
        if (route) {
            EXPECT_EQ(route->count(), c.attempts);
        }
        // Only the 500 case with three retries makes four requests.
        if (c.attempts == 4) {
            // The n-th retry (n - 1) seconds after the failure before it.
            auto const gaps = route->gaps();
            ASSERT_EQ(gaps.size(), 3u);
            for (std::size_t i = 0; i < gaps.size(); ++i) {
                // Retries follow their failures after 0, 1000 and 2000 ms, so gap i lies in [i ×
                // 1000, i × 1000 + 1000).
                EXPECT_GE(gaps[i], long(i) * 1000) << i;
                EXPECT_LT(gaps[i], long(i) * 1000 + 1000) << i;
            }
        }
        // Each request of this case must carry the fixed User-Agent; the list is cleared at the
        // end of every case.
        for (auto const& request : server.requests().all())
            EXPECT_EQ(request.headers.value("User-Agent"), "Mac OS X 10_13_6");
        runFor(100ms);
        // No second completion arrives late.
        EXPECT_EQ(calls, 1);
        server.requests().clear();
    }
    // The refused connection is reported as ConnectionRefusedError.
    EXPECT_TRUE(log.has("Downloader", "error", "Get request failed from: " + closed.url("/get/refused") +
                                                   " with Error Code: ConnectionRefusedError"));
}
