#pragma once
// The file manager as the session controller and the diagnostics commands use
// it: folder listings for the technician's file browser, the table of
// file-transfer records keyed by guid, and the uploads and downloads of those
// files. Paths are UTF-8 texts.

#include <cstdint>
#include <functional>
#include <string>

#include "interprocess/types/file_transfer_info.h"
#include "qtplatform/file_transfer_progress_info.h"
#include "service-runtime/files/folder_content.h"

namespace corvale::service::filemanagerV1 {

class IFileManager {
public:
    using FolderContentCallback = std::function<void(common::FMFolderContent&)>;
    using FileInfoCallback = std::function<void(common::FileTransferInfo)>;
    using ProgressCallback = std::function<void(common::FileTransferProgressInfo)>;

    virtual ~IFileManager() = default;

    // Lists the folder on a worker thread of its own and calls `callback`
    // there with the listing.
    virtual void getFolderContentAsync(std::string const& path, FolderContentCallback callback) = 0;
    // Makes a record (a new guid, status New) for the local file at `path`
    // and calls `callback` with it.
    virtual void prepareFileSending(std::string path, common::TransferType type, FileInfoCallback callback) = 0;
    // Uploads the file recorded under `guid`; `finished` receives the record
    // when the upload has ended, `progress` each step (on the network
    // platform's thread: the receiver re-posts it).
    virtual void sendFile(std::string const& guid, FileInfoCallback&& finished, ProgressCallback&& progress) = 0;
    // Downloads the file of `guid` into `targetPath`; `progress` as for sendFile.
    virtual void downloadFile(std::string const& guid, std::string const& targetPath, ProgressCallback&& progress) = 0;
    // Sets `progress` (bytes) of the record.
    virtual void updateFileProgress(std::string const& guid, std::int64_t progress) = 0;
    // Adds the record unless one exists for `guid`.
    virtual void addFileInfo(std::string const& guid, common::FileTransferInfo info) = 0;
    // Replaces the record; status Cancelled also aborts the transfer running
    // for `guid`.
    virtual void updateFileInfo(std::string const& guid, common::FileTransferInfo info) = 0;
    // A copy of the record, or a new default record when `guid` has none.
    virtual common::FileTransferInfo getFileInfo(std::string const& guid) = 0;
};

} // namespace corvale::service::filemanagerV1
