/*
 * Implements IDownloader on top of the platform's HTTP queries and a task queue. download() checks
 * and creates the directory, then pushes a task that builds a GET query allowed up to
 * kMaxFileBytes. That query's finished handler writes the body under the server-given name, and
 * its error handler pushes another attempt after kDownloadRetryDelay. get() starts its query
 * within the call and retries through the queue with delays growing by kGetRetryStep. Running
 * queries live in queries_ under a number their handlers capture, so a handler can find its query
 * and erase it once finished.
 */
#include "downloader/downloader.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/logging/ilogger.h"
#include "common/taskscheduler/itask_queue.h"
#include "common/util/encoding.h"
#include "downloader/content_disposition.h"
#include "osapi/files.h"
#include "qtplatform/iqt_platform.h"
#include "systeminfo/system_information.h"

namespace common {

namespace {

// A file is held whole before it is written: an installer may be larger
// than a text reply, but not without end.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 30;

constexpr char kUserAgentHeader[] = "User-Agent";
constexpr char kUserAgent[] = "Mac OS X 10_13_6";
constexpr int kDownloadRetries = 5;
constexpr std::chrono::milliseconds kDownloadRetryDelay{2000};
constexpr std::chrono::milliseconds kGetRetryStep{1000};

// Refuses names that would leave the directory or stand for it, such as "..", "/tmp/x" and "a\\b".
// It also refuses names with a double quote (which an unclosed quoted value keeps), control bytes
// 0x00 to 0x1F, or DEL.
bool isPlainFileName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        auto const byte = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || c == '"' || byte < 0x20 || byte == 0x7f;
    });
}

class Downloader final : public IDownloader {
public:
    Downloader(IQtNetworkPlugin const& platform, std::unique_ptr<ITaskQueue> queue, std::unique_ptr<ILogger> logger)
        : queue_(std::move(queue)), logger_(std::move(logger)), platform_(platform),
          osName_(util::toString(platform::SystemInformation(ILogger::create("SystemInformation")).GetOSName()))
    {
    }

    // The body runs before any member goes. queries_ is destroyed before queue_ and logger_, which
    // its handlers use, because members are destroyed in reverse declaration order.
    ~Downloader() override
    {
        // Scheduled attempts and retries never run; the queries still running
        // go with the map, their handlers detached.
        queue_->finish(EMPTY_TASK, true);
    }

    void download(std::string const& url, std::filesystem::path const& directory, DownloadCallback onDone) override
    {
        downloadAttempt(url, directory, std::move(onDone), 0);
    }

    bool removeTempFolder() override
    {
        std::error_code error;
        // std::filesystem::remove deletes a file or an empty directory only. A path that does not
        // exist gives false, so a second call after a success returns false.
        bool const removed = std::filesystem::remove(tempFolder_, error);
        if (error) {
            logger_->warning("Couldn't remove temporary folder %s: %s", tempFolder_.string().c_str(),
                             error.message().c_str());
            return false;
        }
        return removed;
    }

    void get(std::string const& url, GetCallback onDone, int maxRetries) override
    {
        getAttempt(url, std::move(onDone), maxRetries, 0);
    }

private:
    // The query numbered `number`, or null once it has gone.
    IHttpQuery* queryNumbered(std::int32_t number) const
    {
        auto const found = queries_.find(number);
        return found == queries_.end() ? nullptr : found->second.get();
    }

    std::int32_t startQuery(IHttpQuery::Ptr query)
    {
        // Numbers start at 0 and grow by one per query. The query is stored before execute(), so
        // its entry exists by the time a handler looks it up.
        std::int32_t const number = nextQueryNumber_++;
        auto& stored = queries_[number] = std::move(query);
        stored->execute();
        return number;
    }

    void downloadAttempt(std::string const& url, std::filesystem::path const& directory, DownloadCallback onDone,
                         int tryCount)
    {
        // Every attempt, retries included, checks and creates the directory again. These two
        // failures report the directory and are not retried.
        if (directory.empty()) {
            logger_->warning("Could not download file, because path is empty.");
            onDone(false, directory);
            return;
        }
        std::error_code error;
        std::filesystem::create_directories(directory, error);
        if (error) {
            logger_->warning("Could not download file, because target directory can not be created.");
            onDone(false, directory);
            return;
        }
        logger_->info("download started from: %s with UserAgent: %s", url.c_str(), osName_.c_str());
        // Retries come back through this function, so each attempt starts its query from a queue
        // task; the first task has no delay.
        queue_->push(
            [this, url, directory, onDone = std::move(onDone), tryCount](bool&, std::size_t) {
                // This is the number startQuery will give the query, since startQuery takes
                // nextQueryNumber_ and nothing before it here starts another query.
                std::int32_t const number = nextQueryNumber_;
                auto query = platform_.createQuery();
                query->setOperation(IHttpQuery::GET);
                query->setFollowRedirectPolicy();
                // Raises the reply limit for file downloads only; get() leaves the platform's
                // default.
                query->setResponseLimit(kMaxFileBytes);
                query->setRawHeader(kUserAgentHeader, kUserAgent);
                query->setUrl(url);
                query->setErrorHandler([this, url, directory, onDone, tryCount](IHttpQuery::Error error) {
                    onDownloadError(url, directory, onDone, tryCount, error);
                });
                query->setFinishedHandler([this, url, directory, onDone, number](bool success) {
                    // writeDownload reads the body through the query still held in queries_, so
                    // the entry is erased only afterwards. A finish without success only erases
                    // the entry; the failure outcome comes from the error handler.
                    if (success)
                        writeDownload(url, directory, onDone, *queryNumbered(number));
                    queries_.erase(number);
                });
                startQuery(std::move(query));
            },
            std::chrono::milliseconds(0));
    }

    void onDownloadError(std::string const& url, std::filesystem::path const& directory, DownloadCallback const& onDone,
                         int tryCount, IHttpQuery::Error error)
    {
        logger_->error("Download failed from: %s with Error Code: %s", url.c_str(), toString(error).c_str());
        // tryCount starts at 0 and is retried while below 5. That gives attempts 0 to 5, six
        // requests in all, with the last retry logged as try count 4.
        if (tryCount < kDownloadRetries) {
            logger_->error("Try to download again from: %s, try count: %d", url.c_str(), tryCount);
            queue_->push([this, url, directory, onDone,
                          tryCount](bool&, std::size_t) { downloadAttempt(url, directory, onDone, tryCount + 1); },
                         kDownloadRetryDelay);
            return;
        }
        // Only a download that failed for good records its directory for removeTempFolder, and its
        // callback gets an empty path.
        onDone(false, {});
        tempFolder_ = directory;
    }

    // The output file's name from the "Content-Disposition" value; none (with
    // the reason logged) when the value names no plain file name.
    std::optional<std::string> fileNameOf(std::string const& contentDisposition) const
    {
        auto const name = downloader::fileNameOf(contentDisposition);
        if (!name) {
            logger_->error("Cannot find filename in request header");
            return std::nullopt;
        }
        if (!isPlainFileName(*name)) {
            // {:?} prints the name quoted and escaped, so control characters show up as escapes in
            // the log.
            logger_->error("Refusing file name from request header: %s", fmt::format("{:?}", *name).c_str());
            return std::nullopt;
        }
        return name;
    }

    void writeDownload(std::string const& url, std::filesystem::path const& directory, DownloadCallback const& onDone,
                       IHttpQuery const& query)
    {
        std::string const contentDisposition = query.getHeader("Content-Disposition");
        auto const& body = query.getResponse();
        logger_->info("download succeeded from: %s", url.c_str());
        auto const name = fileNameOf(contentDisposition);
        // With no usable name the path stays empty, and that empty path is what the failure
        // reports.
        std::filesystem::path const path = name ? directory / *name : std::filesystem::path();
        if (name) {
            // The body is taken as raw bytes, so a NUL or 0xFF byte reaches the file unchanged.
            std::string_view const content(reinterpret_cast<char const*>(body.data()), body.size());
            // The file counts as written when replaceFile's result is false. Mode 0644 leaves
            // group and others without write access.
            if (!osapi::replaceFile(path, content, 0644, ".download")) {
                logger_->info("downloaded file write succeeded: %s", path.string().c_str());
                onDone(true, path);
                return;
            }
        }
        logger_->error("downloaded file write failed: %s", path.string().c_str());
        onDone(false, path);
    }

    // Unlike download(), the query starts within this call and sets no redirect policy or response
    // limit, so the platform's defaults apply.
    void getAttempt(std::string const& url, GetCallback onDone, int maxRetries, int tryCount)
    {
        logger_->info("GET from: %s", url.c_str());
        std::int32_t const number = nextQueryNumber_;
        auto query = platform_.createQuery();
        query->setOperation(IHttpQuery::GET);
        query->setRawHeader(kUserAgentHeader, kUserAgent);
        query->setUrl(url);
        query->setErrorHandler([this, url, onDone, maxRetries, tryCount](IHttpQuery::Error error) {
            logger_->error("Get request failed from: %s with Error Code: %s", url.c_str(), toString(error).c_str());
            // isTransientError decides which errors are retried; with maxRetries 0 none is.
            if (tryCount < maxRetries && isTransientError(error)) {
                logger_->error("Try to request again from: %s, try count: %d", url.c_str(), tryCount);
                queue_->push([this, url, onDone, maxRetries,
                              tryCount](bool&, std::size_t) { getAttempt(url, onDone, maxRetries, tryCount + 1); },
                             kGetRetryStep * tryCount);
                return;
            }
            onDone(false, {});
        });
        query->setFinishedHandler([this, onDone, number](bool success) {
            if (success)
                onDone(true, queryNumbered(number)->getStringResponse());
            queries_.erase(number);
        });
        startQuery(std::move(query));
    }

    std::unique_ptr<ITaskQueue> queue_;
    std::unique_ptr<ILogger> logger_;
    // The directory of the last download that failed for good. It is empty until then and is
    // overwritten by each later such failure.
    std::filesystem::path tempFolder_;
    IQtNetworkPlugin const& platform_;
    // Owns each started query until its finished handler erases it.
    std::map<std::int32_t, IHttpQuery::Ptr> queries_;
    std::int32_t nextQueryNumber_ = 0;
    // Read once at construction and used only in the download-started log line.
    std::string osName_;
};

} // namespace

std::unique_ptr<IDownloader> IDownloader::create(IQtNetworkPlugin const& platform, std::unique_ptr<ITaskQueue> queue,
                                                 std::unique_ptr<ILogger> logger)
{
    return std::make_unique<Downloader>(platform, std::move(queue), std::move(logger));
}

} // namespace common
