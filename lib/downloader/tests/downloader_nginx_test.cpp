// The downloader against nginx: file names from "Content-Disposition" as
// browsers read them, and the statuses get() tries again.

#include "downloader/downloader.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "common/logging/ilogger.h"
#include "network_client_test.h"
#include "servers/nginx.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// One header nginx serves, with the outcome expected for it.
struct Disposition {
    const char* header;
    const char* written; // empty: the download fails
    const char* logged;  // at error level, when it fails
};

// RFC 6266 and 5987 forms; each served by nginx under /files/<index>.
const std::vector<Disposition> kDispositions = {
    {"attachment; filename*=UTF-8''Gr%C3%BC%C3%9Fe%20und%20mehr.zip", "Grüße und mehr.zip", ""},
    {"attachment; filename=\\\"fallback.zip\\\"; filename*=UTF-8''preferred.zip", "preferred.zip", ""},
    {"attachment; filename*=utf-8'en'preferred.zip; filename=fallback.zip", "preferred.zip", ""},
    {"attachment; filename = \\\"spaced.zip\\\"", "spaced.zip", ""},
    {"attachment; FILENAME* = UTF-8''spaced%20too.zip", "spaced too.zip", ""},
    {"attachment; filename*=ISO-8859-1''caf%E9.zip", "café.zip", ""},
    {"attachment; filename*=KOI8-R''%E6.zip; filename=plain.zip", "plain.zip", ""},
    {"attachment; filename*=UTF-8''broken%ZZ.zip; filename=plain.zip", "plain.zip", ""},
    {"attachment; filename*=UTF-8''%FF.zip", "", "Cannot find filename in request header"},
    {"attachment; filename*=UTF-8''..%2Fevil.zip; filename=safe.zip", "", "Refusing file name from request header"},
    {"attachment; filename*=UTF-8''%2E%2E", "", "Refusing file name from request header"},
    {"attachment; filename*=UTF-8''a%00b.zip", "", "Refusing file name from request header"},
    {"attachment; filename*=UTF-8''a%5Cb.zip", "", "Refusing file name from request header"},
};

// Builds one exact-match nginx location /files/<i> per disposition, answering 200 with that header
// and the body "zip bytes", and one location per status under /status/<code>. Each \\\" in a
// header puts \" into the configuration, which nginx reads as a plain quote inside its
// double-quoted string.
std::string nginxLocations()
{
    std::string locations;
    for (std::size_t i = 0; i < kDispositions.size(); ++i)
        locations += "location = /files/" + std::to_string(i) + " { add_header Content-Disposition \"" +
                     kDispositions[i].header + "\"; return 200 \"zip bytes\"; }\n";
    for (int status : {404, 500, 501, 502, 503, 504})
        locations += "location = /status/" + std::to_string(status) + " { return " + std::to_string(status) + "; }\n";
    return locations;
}

class DownloaderNginxTest : public NetworkClientTest {
protected:
    void SetUp() override
    {
        // Tests are skipped, not failed, where nginx could not be started.
        if (!web.started())
            GTEST_SKIP() << web.failure();
    }

    // The downloader goes before any other member, while the server and the base's platform and
    // scheduler still exist.
    ~DownloaderNginxTest() override { downloader.reset(); }

    // How often nginx was asked for `path`.
    std::size_t requestsFor(std::string const& path) const
    {
        // Counts request lines starting with "GET <path> ". The trailing space keeps "/files/1"
        // from also counting "/files/10" to "/files/12".
        auto const lines = web.requests();
        return static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [&](std::string const& line) { return line.starts_with("GET " + path + " "); }));
    }

    servers::Nginx web{nginxLocations()};
    std::unique_ptr<common::IDownloader> downloader = common::IDownloader::create(
        *platform, scheduler->getTaskQueue("Downloader"), common::ILogger::create("Downloader"));
};

} // namespace

TEST_F(DownloaderNginxTest, TheExtendedFileNameWinsAndTheDecodedNameMustBePlain)
{
    for (std::size_t i = 0; i < kDispositions.size(); ++i) {
        auto const& c = kDispositions[i];
        SCOPED_TRACE(c.header);
        log.clear();
        // Each case gets its own directory, so is_empty looks only at that case. downloadAttempt
        // creates the directory before the request, so it exists even when the download fails.
        fs::path const directory = root.path() / "downloads" / std::to_string(i);
        int calls = 0;
        bool success = false;
        fs::path written;
        downloader->download(web.url("/files/" + std::to_string(i)), directory,
                             [&](bool ok, fs::path const& path) {
                                 ++calls;
                                 success = ok;
                                 written = path;
                             });
        ASSERT_TRUE(runUntil([&] { return calls > 0; }));
        if (std::string(c.written).empty()) {
            EXPECT_FALSE(success);
            EXPECT_TRUE(log.has("Downloader", "error", c.logged));
            EXPECT_TRUE(fs::is_empty(directory)) << "nothing written";
        } else {
            EXPECT_TRUE(success);
            // Names are decoded before writing, so the ISO-8859-1 case writes "café.zip" from the
            // byte 0xE9.
            EXPECT_EQ(written, directory / c.written);
            EXPECT_EQ(fixtures::readFile(directory / c.written), "zip bytes");
        }
    }
}

TEST_F(DownloaderNginxTest, GetTriesAgainAfter404500AndTheUnnamedServerErrorsOnly)
{
    struct Case {
        int status;
        std::size_t requests; // with one retry allowed
    };
    // With maxRetries 1, a retried status gives two requests, and the retry is pushed with no
    // delay because tryCount is 0. 501 and 503 end after one request.
    Case const cases[] = {{404, 2}, {500, 2}, {502, 2}, {504, 2}, {501, 1}, {503, 1}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.status);
        std::string const path = "/status/" + std::to_string(c.status);
        std::optional<bool> outcome;
        downloader->get(web.url(path), [&](bool success, std::string const&) { outcome = success; }, 1);
        ASSERT_TRUE(runUntil([&] { return outcome.has_value(); }));
        EXPECT_FALSE(*outcome);
        // nginx may record a request after the downloader has had its reply, so the count is
        // awaited first and then checked exactly.
        EXPECT_TRUE(fixtures::eventually([&] { return requestsFor(path) >= c.requests; }, 10s));
        EXPECT_EQ(requestsFor(path), c.requests);
    }
}
