#pragma once
// The attended service's file manager: folder listings for the technician's
// file browser, the table of file-transfer records, and the transfers
// themselves against the session's file-transfer endpoint
//   PUT <FileTransferUrl>/Transfer/Upload?guid=<guid>    the customer's file as the body
//   GET <FileTransferUrl>/Transfer/Download?guid=<guid>  a file from the technician
// with the guid percent-encoded.
//
// What leaves and enters the machine is the customer's choice, never the
// backend's:
//  - only a file the customer offered is uploaded: a record made by
//    prepareFileSending() (a file picked in the session window, one the
//    customer let the technician take through the file browser, or a log
//    file the service offers), and always from the path recorded then; a
//    record added or rewritten from what the backend reports
//    (addFileInfo, updateFileInfo) is never uploaded, whatever path it names;
//  - a download is written only into the folder the customer chose (the
//    session window's target) or, without one, into the default download
//    folder, under a plain file name: the last component of the name, with
//    control characters taken out. A name the technician gave never
//    replaces a file already there.
//
// The service may run as root; the files are the customer's. Every file the
// file manager reads, lists or writes on the customer's behalf it opens with
// the file-system identity of the user at the console, on the thread that
// opens it, and never through a symbolic link at the file's own name: what
// that user may not read or write is refused as it would be to the user, and
// what is written belongs to the user. Nobody at the console: refused. The
// one exception are the service's own log files that a diagnostics command
// offers (TransferType::LogUpload): those are read as the service, and only
// when they are regular files that belong to the service's user.
//
// Threads: a listing runs on a worker thread of its own, one at a time, and
// calls back there. Everything else is called on the main thread; the HTTP
// results arrive there as tasks, the progress callbacks on the network
// platform's thread (the receiver re-posts them). A progress report that
// counts no bytes of none is not passed on: the network library gives one
// when an upload is through.

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "qtplatform/ihttp_query.h"
#include "service/filemanager/ifile_manager.h"

class IQtNetworkPlugin;

namespace common {
class ILogger;
class IParams;
} // namespace common

namespace corvale::service::filemanagerV1 {

class FileManager : public IFileManager {
public:
    struct Options {
        // Where a download goes when the customer named no folder; empty: the
        // folder "Downloads" in the home folder of the user the service runs
        // as, made when missing.
        std::filesystem::path defaultDownloadFolder{};
        // The uid of the customer whose rights the file work takes, asked
        // for each piece of work; 0 means nobody. Unset: the console user.
        std::function<std::uint32_t()> customer{};
    };

    // Keeps the references (both must outlive the file manager); takes the
    // local UTC offset once, for every listing's dates.
    FileManager(common::IParams const& params, IQtNetworkPlugin const& platform, std::string fileTransferUrl,
                std::unique_ptr<common::ILogger> logger);
    FileManager(common::IParams const& params, IQtNetworkPlugin const& platform, std::string fileTransferUrl,
                std::unique_ptr<common::ILogger> logger, Options options);
    // Drops the running transfers (their callbacks never run), then waits for
    // a running listing.
    ~FileManager() override;

    FileManager(FileManager const&) = delete;
    FileManager& operator=(FileManager const&) = delete;

    // Starts the listing on a new thread; while an earlier listing still
    // runs, the caller waits for it first. The listing holds the folder's
    // entries in the walk's order, hidden ones included: name, size in bytes
    // and lastModified (the local UTC offset plus the seconds since the
    // epoch) of files; isDirectory with size and lastModified -1 for folders
    // (links followed) and anything else that is not a regular file; an entry
    // whose target is gone (a dangling link) with an empty name and zeros.
    // Errors: 1 for an empty path, a path that is no folder, or a failed
    // walk (entries read before the failure stay); 2 when reading is denied
    // to the customer, or there is none.
    void getFolderContentAsync(std::string const& path, FolderContentCallback callback) override;
    // A record for the file at `path` (size -1 for a folder) under a new
    // guid, which also marks it as offered by the customer; nothing (an
    // error logged) when the path is empty or does not exist, is a link, or
    // is a file the customer may not read (a log upload: one that is not
    // the service's own regular file).
    void prepareFileSending(std::string path, common::TransferType type, FileInfoCallback callback) override;
    // Uploads the offered file of `guid`: `finished` gets the record as it
    // was when the upload started, only after a successful upload; a failure
    // is logged and calls nothing. A guid without an offered file is refused.
    // A running transfer of the same guid is dropped.
    void sendFile(std::string const& guid, FileInfoCallback&& finished, ProgressCallback&& progress) override;
    // Downloads the file of `guid` into the target: `targetPath` names the
    // file the customer chose (written over when it exists) or a folder;
    // empty, the default download folder. In a folder the file takes the
    // record's name, made plain, and a free variant of it ("name (1).ext")
    // when that is taken. The record's path becomes the target. A target
    // whose folder does not exist, or a relative one, is refused.
    void downloadFile(std::string const& guid, std::string const& targetPath, ProgressCallback&& progress) override;
    void updateFileProgress(std::string const& guid, std::int64_t progress) override;
    void addFileInfo(std::string const& guid, common::FileTransferInfo info) override;
    void updateFileInfo(std::string const& guid, common::FileTransferInfo info) override;
    common::FileTransferInfo getFileInfo(std::string const& guid) override;

protected:
    // A platform with drives answers a listing of its drive list here and
    // returns true; this one has none and returns false.
    virtual bool sendDrives(std::filesystem::path const& path, common::FMFolderContent& content,
                            FolderContentCallback const& callback);

private:
    void getFolderContent(std::string const& path, FolderContentCallback const& callback);
    common::EntryInfo getEntryInfo(std::filesystem::path const& path) const;
    // The record of `guid`, a default one inserted first when there is none.
    common::FileTransferInfo& recordOf(std::string const& guid);
    // The uid of the customer now; 0 for nobody.
    std::uint32_t customerUid() const;
    // Where the download of `record` goes, `customerHome` holding the default
    // download folder; empty (an error logged) when refused. Called with the
    // customer's identity.
    std::filesystem::path downloadTarget(common::FileTransferInfo const& record, std::string const& targetPath,
                                         std::filesystem::path const& customerHome);
    // Stores `query` for `guid`, dropping the one stored before.
    IHttpQuery& store(std::string const& guid, IHttpQuery::Ptr query);
    // Runs in a query's finished handler: drops the query of `guid`.
    void forget(std::string const& guid);

    std::unique_ptr<common::ILogger> logger_;
    std::string fileTransferUrl_;
    std::unordered_map<std::string, common::FileTransferInfo> fileInfos_;
    struct OfferedFile {
        std::filesystem::path path;
        bool serviceOwn = false; // a log file of the service's own
    };
    // The files the customer offered, by guid: the only paths ever uploaded.
    std::unordered_map<std::string, OfferedFile> offeredFiles_;
    std::future<void> listing_;
    std::int64_t utcOffsetSeconds_;
    common::IParams const& params_; // held for the platforms that read settings here
    IQtNetworkPlugin const& platform_;
    Options options_;
    std::map<std::string, IHttpQuery::Ptr> queries_;
};

} // namespace corvale::service::filemanagerV1
