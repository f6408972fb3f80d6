#pragma once
// Fetching resources with retries, through the network platform's one-shot
// HTTP queries.
//
// Every query is a GET with the header "User-Agent: Mac OS X 10_13_6". All
// work runs as tasks of the downloader's queue or in its queries' handlers,
// on the main thread; the public operations are called there too.
//
// download() stores a response body as a file whose name the server gives in
// the "Content-Disposition" header (content_disposition.h: "filename*" before
// "filename"). The name, decoded, must be a plain file name: a name that is
// empty, "." or "..", or holds a path separator, a double quote or a control
// character is refused. The file is written whole or not at all,
// never through a symbolic link, and is not writable by others. Every failed
// attempt is tried again after 2000 ms, up to five times.
//
// get() hands the body back as text. Only errors a later attempt may not
// meet again are retried: time-outs, temporary network failures, failed
// network sessions, unknown network errors, 404, 500 and the server errors
// without a name of their own (502, 504 and the like; not 501 or 503). At
// most `maxRetries` times, the n-th retry (n - 1) * 1000 ms after the failure.
//
// There is no cancelling: destroying the downloader drops its scheduled
// attempts and running queries, and their completions never run.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class IQtNetworkPlugin;

namespace common {

class ILogger;
class ITaskQueue;

class IDownloader {
public:
    // Success and the written file's full path. On failure the path is the
    // target directory when that directory was unusable, the refused file's
    // path when writing it failed, and empty otherwise.
    using DownloadCallback = std::function<void(bool success, std::filesystem::path const& path)>;
    // Success and the response body (empty on failure).
    using GetCallback = std::function<void(bool success, std::string const& body)>;

    // `platform` must outlive the downloader; the queue runs its attempts.
    static std::unique_ptr<IDownloader> create(IQtNetworkPlugin const& platform, std::unique_ptr<ITaskQueue> queue,
                                               std::unique_ptr<ILogger> logger);

    virtual ~IDownloader() = default;

    // Downloads `url` into a file in `directory`, which is created with its
    // missing parents; a body over 1 GiB fails the attempt (get() takes the
    // platform's limit for replies, 16 MiB). `onDone` runs once when the download ends; an empty
    // or uncreatable directory ends it at once, inside this call.
    virtual void download(std::string const& url, std::filesystem::path const& directory,
                          DownloadCallback onDone) = 0;

    // Removes the directory of the last download that failed for good (a
    // file or an empty folder; nothing recursively). True when something was
    // removed.
    virtual bool removeTempFolder() = 0;

    // Requests `url`; `onDone` runs once with the body, or with failure.
    virtual void get(std::string const& url, GetCallback onDone, int maxRetries) = 0;
};

} // namespace common
