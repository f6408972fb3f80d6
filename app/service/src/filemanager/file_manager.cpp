/*
 * Lists folders, records files offered for transfer and moves them to and from an HTTP transfer
 * service under the file rights of the console user. A folder listing runs on a background task
 * that first takes the customer's identity, then walks the folder and reports once through the
 * callback. prepareFileSending checks a path, gives it a new guid and keeps both a
 * FileTransferInfo and an offered-file entry under that guid; sendFile uploads nothing whose guid
 * is missing from the offered entries. downloadFile picks a target folder and name, opens the file
 * as the customer and hands the descriptor to a query. Queries stay in queries_ under their guid
 * until their finished handler forgets them, and a record updated to Cancelled aborts its query.
 */
#include "service/filemanager/file_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/logging/ilogger.h"
#include "common/util/encoding.h"
#include "common/util/identifiers.h"
#include "common/util/time.h"
#include "osapi/console_user.h"
#include "osapi/file_identity.h"
#include "osapi/files.h"
#include "osapi/user_database.h"
#include "qtplatform/iqt_platform.h"

namespace corvale::service::filemanagerV1 {

namespace fs = std::filesystem;

namespace {

// Both paths end in "guid=", so a request address is fileTransferUrl_ followed by one of these and
// the url-encoded guid.
constexpr std::string_view kUploadPath = "/Transfer/Upload?guid=";
constexpr std::string_view kDownloadPath = "/Transfer/Download?guid=";
// What a download is called when its name leaves nothing usable.
constexpr std::string_view kFallbackName = "download";
// How many numbered variants of a taken name are tried.
constexpr int kMaxNameVariants = 1000;

// `name` as one plain file name: what follows its last separator (a
// technician's name may carry either kind), without control characters;
// nothing usable gives the fallback name.
std::string plainFileName(std::string_view name)
{
    // A trailing separator leaves an empty name, which ends up as the fallback name;
    // "C:\\docs\\a.txt" gives "a.txt".
    if (auto const separator = name.find_last_of("/\\"); separator != std::string_view::npos)
        name.remove_prefix(separator + 1);
    std::string plain;
    for (char const c : name) {
        // The cast makes bytes of multi-byte UTF-8 characters compare as 0x80 or more, so they are
        // kept; as signed chars they would be negative and dropped.
        auto const byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f)
            plain += c;
    }
    // "." and ".." would name the folder itself or its parent instead of a new file.
    if (plain.empty() || plain == "." || plain == "..")
        return std::string(kFallbackName);
    return plain;
}

// Whether anything, a dangling link included, is at `path`.
bool taken(fs::path const& path)
{
    // With the error_code overload a status that cannot be read comes back as no file and counts
    // as free instead of throwing.
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// `name` in `folder`, or the first of "stem (1).ext", "stem (2).ext", ...
// that nothing holds yet; empty when all are taken.
fs::path freePathFor(fs::path const& folder, std::string const& name)
{
    fs::path const first = folder / name;
    if (!taken(first))
        return first;
    fs::path const plain(name);
    // A leading dot starts a hidden name, not an extension.
    std::string const stem = plain.stem().string();
    std::string const extension = plain.extension().string();
    for (int n = 1; n <= kMaxNameVariants; ++n) {
        // "report.tar.gz" gives "report.tar (1).gz", and ".bashrc" gives ".bashrc (1)" because its
        // whole name is the stem.
        fs::path const variant = folder / fmt::format("{} ({}){}", stem, n, extension);
        if (!taken(variant))
            return variant;
    }
    // The empty path makes downloadTarget refuse the download.
    return {};
}

// `progress` without the reports that count nothing: the network library
// reports 0 of 0 bytes once an upload is through, which would read as a
// transfer back at its start.
IFileManager::ProgressCallback withoutEmptyReports(IFileManager::ProgressCallback progress)
{
    return [progress = std::move(progress)](common::FileTransferProgressInfo info) {
        // A null callback drops every report; a report passes as soon as either count is nonzero.
        if (progress && (info.totalBytes != 0 || info.transferredBytes != 0))
            progress(std::move(info));
    };
}

std::int64_t secondsSinceEpoch(fs::file_time_type time)
{
    // Converting to the system clock makes the count seconds since the Unix epoch rather than
    // since the file clock's own epoch.
    auto const system = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

// The customer whose rights the file work takes.
struct Customer {
    osapi::FileIdentity identity;
    fs::path home;
};

// The customer of uid `uid`; nullopt, the reason logged, for nobody.
std::optional<Customer> customerOf(std::uint32_t uid, common::ILogger& logger)
{
    // A uid of 0 is read as no console user, so root is never taken as the customer.
    if (uid == 0) {
        logger.error("File access refused: nobody is logged in at the console");
        return std::nullopt;
    }
    auto const user = osapi::lookupUser(uid);
    if (!user) {
        logger.error("File access refused: the console user %u is not in the user database", uid);
        return std::nullopt;
    }
    // The home folder comes from the user database and may be empty, which downloadTarget checks
    // before using it.
    return Customer{osapi::fileIdentityOf(*user), user->home};
}

// Opens a file of the customer's, or of the service's own, for `flags`:
// never through a link at its last component, and only a regular file.
osapi::Descriptor openFile(fs::path const& path, int flags, bool serviceOwn, std::error_code& error)
{
    if (serviceOwn) // never waiting on a FIFO planted under the name
        return osapi::openOwnFile(path, flags | O_NONBLOCK, 0, error);
    if ((flags & O_ACCMODE) == O_RDONLY)
        return osapi::openRegularFile(path, flags | O_NOFOLLOW, error);
    // A FIFO without a reader fails at once instead of holding the open.
    osapi::Descriptor fd = osapi::openRetrying(path, flags | O_NOFOLLOW | O_NONBLOCK, 0666, error);
    if (error)
        return fd;
    struct stat status {};
    // fstat checks the object actually opened, not the name, so a folder, device or FIFO swapped
    // in after the open is refused with invalid_argument.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return osapi::Descriptor();
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

// Delegates with default Options, so the console user and the home Downloads folder are used.
FileManager::FileManager(common::IParams const& params, IQtNetworkPlugin const& platform, std::string fileTransferUrl,
                         std::unique_ptr<common::ILogger> logger)
    : FileManager(params, platform, std::move(fileTransferUrl), std::move(logger), Options{})
{
}

FileManager::FileManager(common::IParams const& params, IQtNetworkPlugin const& platform, std::string fileTransferUrl,
                         std::unique_ptr<common::ILogger> logger, Options options)
    : logger_(std::move(logger)),
      fileTransferUrl_(std::move(fileTransferUrl)),
      utcOffsetSeconds_(common::util::getUtcOffsetSeconds()),
      params_(params),
      platform_(platform),
      options_(std::move(options))
{
    logger_->info("Init file manager");
}

FileManager::~FileManager()
{
    // Queries go first because their handlers capture this; the listing is then waited for so its
    // task ends before any member is destroyed.
    queries_.clear();
    if (listing_.valid())
        listing_.wait();
}

// ---- listings ----

std::uint32_t FileManager::customerUid() const
{
    // options_.customer lets the owner supply the uid; without it the active console user is
    // asked.
    return options_.customer ? options_.customer() : common::util::GetActiveUserId();
}

void FileManager::getFolderContentAsync(std::string const& path, FolderContentCallback callback)
{
    // The customer is resolved on the calling thread; a failure travels into the task as nullopt.
    auto customer = customerOf(customerUid(), *logger_);
    // Assigning waits for the listing before, as the future of an
    // asynchronous launch does when it goes.
    listing_ = std::async(std::launch::async,
                          [this, path, callback = std::move(callback), customer = std::move(customer)] {
                              // The whole listing runs with the customer's rights.
                              std::optional<osapi::ScopedFileIdentity> as;
                              if (customer)
                                  as.emplace(customer->identity);
                              // No customer and a failure to take their identity both answer
                              // PermissionDenied with the requested path.
                              if (!customer || as->error()) {
                                  logger_->warning("Permission denied!");
                                  common::FMFolderContent content;
                                  content.path = path;
                                  content.error = common::FMFolderContent::PermissionDenied;
                                  callback(content);
                                  return;
                              }
                              getFolderContent(path, callback);
                          });
}

// Returning false means no path is answered as a drive list, so every path goes on to a folder
// listing.
bool FileManager::sendDrives(fs::path const&, common::FMFolderContent&, FolderContentCallback const&)
{
    return false;
}

void FileManager::getFolderContent(std::string const& path, FolderContentCallback const& callback)
{
    logger_->debug("Getting content of path: %s", path.c_str());
    common::FMFolderContent content;
    // An empty path answers NotListed with an empty path.
    if (path.empty()) {
        content.error = common::FMFolderContent::NotListed;
        callback(content);
        return;
    }
    content.path = path;
    if (sendDrives(path, content, callback))
        return;

    try {
        // fs::status follows links, so a link to a folder is listed as that folder.
        if (!fs::is_directory(fs::status(path))) {
            logger_->error("Given path is not a valid folder!");
            content.error = common::FMFolderContent::NotListed;
        } else {
            // A failing entry is only logged and skipped; a failure of the iteration itself jumps
            // to the outer catch, and the entries gathered so far still go out with the error set.
            for (auto const& entry : fs::directory_iterator(path)) {
                try {
                    content.entries.push_back(getEntryInfo(entry.path()));
                } catch (fs::filesystem_error const&) {
                    logger_->warning("Cannot get information of entry:");
                    logger_->warning("%s", entry.path().c_str());
                }
            }
        }
    } catch (fs::filesystem_error const& failure) {
        if (failure.code() == std::errc::permission_denied) {
            logger_->warning("Permission denied!");
            content.error = common::FMFolderContent::PermissionDenied;
        } else {
            logger_->error("Unexpected error occurred during folder exploration!");
            logger_->error("%s", failure.what());
            content.error = common::FMFolderContent::NotListed;
        }
    }
    // Every path through this method except a sendDrives answer ends in exactly one callback.
    callback(content);
}

common::EntryInfo FileManager::getEntryInfo(fs::path const& path) const
{
    common::EntryInfo info;
    std::error_code error;
    auto const status = fs::status(path, error);
    // A failed or missing status gives a default EntryInfo, so a dangling link in a listing shows
    // up with an empty name.
    if (error || !fs::exists(status))
        return info;
    info.name = path.filename().string();
    info.isDirectory = fs::is_directory(status);
    if (fs::is_regular_file(status)) {
        info.size = static_cast<std::int64_t>(fs::file_size(path));
        // With an offset of 3600, a file written 1000 seconds after the epoch reports 4600.
        info.lastModified = utcOffsetSeconds_ + secondsSinceEpoch(fs::last_write_time(path));
    } else {
        info.size = -1;
        info.lastModified = -1;
    }
    return info;
}

// ---- records ----

void FileManager::prepareFileSending(std::string path, common::TransferType type, FileInfoCallback callback)
{
    // An empty path is logged and the callback is never called.
    if (path.empty()) {
        logger_->error("Path is empty!");
        return;
    }
    // Log uploads are the service's own files and are checked without taking the customer's
    // identity.
    bool const serviceOwn = type == common::TransferType::LogUpload;
    std::optional<Customer> customer;
    if (!serviceOwn && !(customer = customerOf(customerUid(), *logger_)))
        return;
    std::optional<osapi::ScopedFileIdentity> as;
    if (customer)
        as.emplace(customer->identity);
    // When the identity cannot be taken, that error stands and the status lookup below is skipped.
    std::error_code error = as ? as->error() : std::error_code();
    // The name itself, never what a link there points to.
    auto const status = error ? fs::file_status() : fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found) {
        logger_->error("Requested file does not exist!");
        return;
    }
    // A link at the name is refused with a link-loop error, the same answer O_NOFOLLOW would give.
    if (!error && status.type() == fs::file_type::symlink)
        error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    // Whoever offers a file must be able to read it: a folder is only recorded.
    if (!error && (serviceOwn || status.type() != fs::file_type::directory))
        openFile(path, O_RDONLY, serviceOwn, error);
    if (error) {
        logger_->error("Error checking if requested file exists: %s", error.message().c_str());
        return;
    }

    common::FileTransferInfo info;
    info.guid = common::util::generateGuid();
    info.transferType = type;
    info.path = path;
    info.name = fs::path(path).filename().string();
    // The size is read while still acting as the customer; a folder gets -1.
    info.size = getEntryInfo(path).size;
    // The identity is dropped before the maps are written and the callback runs, so the callback
    // runs with the service's rights.
    as.reset();
    fileInfos_[info.guid] = info;
    // sendFile uploads the path and ownership kept here, not the record's path, which
    // updateFileInfo can replace.
    offeredFiles_[info.guid] = {path, serviceOwn};
    callback(info);
}

common::FileTransferInfo& FileManager::recordOf(std::string const& guid)
{
    // An unknown guid gets an empty record inserted, so sendFile and downloadFile always have one
    // to read.
    return fileInfos_.try_emplace(guid).first->second;
}

void FileManager::updateFileProgress(std::string const& guid, std::int64_t progress)
{
    auto const found = fileInfos_.find(guid);
    if (found == fileInfos_.end()) {
        logger_->debug("There is no file info with the following guid in the list: %s", guid.c_str());
        return;
    }
    // Unlike recordOf, an unknown guid creates no record here.
    found->second.progress = progress;
}

void FileManager::addFileInfo(std::string const& guid, common::FileTransferInfo info)
{
    // The first record under a guid is kept and later ones are ignored.
    if (fileInfos_.contains(guid)) {
        logger_->warning("A file info with the following guid already exists: %s", guid.c_str());
        return;
    }
    fileInfos_.emplace(guid, std::move(info));
}

void FileManager::updateFileInfo(std::string const& guid, common::FileTransferInfo info)
{
    // The status is read before info is moved into the map.
    const auto status = info.status;
    if (auto const found = fileInfos_.find(guid); found != fileInfos_.end())
        found->second = std::move(info);
    else
        logger_->debug("There is no file info with the following guid in the list: %s", guid.c_str());

    // The abort happens even when no record was found for the guid.
    if (status == common::FileTransferStatus::Cancelled) {
        // The finished handler drops the query once the abort has come through.
        if (auto const query = queries_.find(guid); query != queries_.end())
            query->second->abort();
    }
}

common::FileTransferInfo FileManager::getFileInfo(std::string const& guid)
{
    if (auto const found = fileInfos_.find(guid); found != fileInfos_.end())
        return found->second;
    logger_->debug("There is no file info with the following guid in the list: %s", guid.c_str());
    // An unknown guid answers a default record.
    return {};
}

// ---- transfers ----

IHttpQuery& FileManager::store(std::string const& guid, IHttpQuery::Ptr query)
{
    // operator[] inserts an empty slot for a new guid, which the move then fills.
    auto& stored = queries_[guid];
    stored = std::move(query); // the one before is released, its handlers detached
    return *stored;
}

void FileManager::forget(std::string const& guid)
{
    // Erasing a guid with no query does nothing.
    queries_.erase(guid);
}

void FileManager::sendFile(std::string const& guid, FileInfoCallback&& finished, ProgressCallback&& progress)
{
    logger_->info("Send file. Guid: %s", guid.c_str());
    // A copy taken now is what the finished callback receives, so later record updates are not in
    // it.
    common::FileTransferInfo const record = recordOf(guid);
    if (fileTransferUrl_.empty()) {
        logger_->warning("File transfer url is empty");
        return;
    }
    auto const offered = offeredFiles_.find(guid);
    if (offered == offeredFiles_.end()) {
        logger_->error("Upload refused: the customer offered no file under guid %s", guid.c_str());
        return;
    }
    fs::path const& path = offered->second.path;
    bool const serviceOwn = offered->second.serviceOwn;
    std::optional<Customer> customer;
    if (!serviceOwn && !(customer = customerOf(customerUid(), *logger_)))
        return;
    std::error_code error;
    osapi::Descriptor file;
    {
        std::optional<osapi::ScopedFileIdentity> as;
        if (customer)
            as.emplace(customer->identity);
        error = as ? as->error() : std::error_code();
        if (!error)
            file = openFile(path, O_RDONLY, serviceOwn, error);
    }
    // A missing file gets its own message; every other error is reported below.
    if (error == std::errc::no_such_file_or_directory) {
        logger_->error("The specified file does not exist! %s", path.c_str());
        return;
    }
    if (error) {
        logger_->error("Cannot determine if file %s exists: %s", path.c_str(), error.message().c_str());
        return;
    }

    std::string const address = fileTransferUrl_ + std::string(kUploadPath) + common::util::encodeUrl(guid);
    logger_->debug("Sending file: %s", common::util::encodeUrl(record.name).c_str());

    auto query = platform_.createQuery();
    query->setOperation(IHttpQuery::PUT);
    query->setUrl(address);
    query->setErrorHandler([this](IHttpQuery::Error failure) {
        logger_->error("Error occurred during file transfer PUT request with error: %s", toString(failure).c_str());
    });
    query->setUploadProgressHandler(withoutEmptyReports(std::move(progress)));
    // The finished callback runs only on success, but the query is forgotten either way.
    query->setFinishedHandler([this, guid, record, finished = std::move(finished)](bool success) {
        if (success) {
            logger_->debug("File transfer upload finished successfully!");
            if (finished)
                finished(record);
        }
        forget(guid);
    });
    // release() passes the descriptor to the query, so it is not closed here.
    store(guid, std::move(query)).transferOpenFile(file.release(), path.string());
}

void FileManager::downloadFile(std::string const& guid, std::string const& targetPath, ProgressCallback&& progress)
{
    logger_->info("Download file. Guid: %s", guid.c_str());
    common::FileTransferInfo& record = recordOf(guid);
    if (fileTransferUrl_.empty()) {
        logger_->warning("File transfer url is empty");
        return;
    }
    // Every download needs a customer; no download is written with the service's own rights.
    auto const customer = customerOf(customerUid(), *logger_);
    if (!customer)
        return;
    fs::path target;
    osapi::Descriptor file;
    {
        osapi::ScopedFileIdentity const as(customer->identity);
        if (as.error()) {
            logger_->error("Download refused: cannot act as the console user: %s", as.error().message().c_str());
            return;
        }
        // Choosing the target under the customer's identity makes the folder checks and creation
        // run with their rights.
        target = downloadTarget(record, targetPath, customer->home);
        if (target.empty())
            return;
        // The file the customer named is replaced; a free name is taken only
        // when it is still free.
        bool const chosen = !targetPath.empty() && target == fs::path(targetPath);
        std::error_code error;
        file = openFile(target, O_WRONLY | O_CREAT | (chosen ? O_TRUNC : O_EXCL), false, error);
        if (error) {
            logger_->error("Download refused: cannot write %s: %s", target.c_str(), error.message().c_str());
            return;
        }
    }
    // The record's path changes only after the target file is open.
    record.path = target.string();

    std::string const address = fileTransferUrl_ + std::string(kDownloadPath) + common::util::encodeUrl(guid);
    logger_->debug("Downloading file: %s", common::util::encodeUrl(record.name).c_str());

    auto query = platform_.createQuery();
    query->setOperation(IHttpQuery::GET);
    query->setUrl(address);
    query->setErrorHandler([this](IHttpQuery::Error failure) {
        logger_->error("Error occurred during file transfer request with error: %s", toString(failure).c_str());
    });
    query->setDownloadProgressHandler(withoutEmptyReports(std::move(progress)));
    // The download reports no result to a caller; only progress reports leave this method.
    query->setFinishedHandler([this, guid](bool success) {
        if (success)
            logger_->debug("File transfer download finished successfully!");
        forget(guid);
    });
    store(guid, std::move(query)).downloadIntoFile(file.release(), target.string());
}

fs::path FileManager::downloadTarget(common::FileTransferInfo const& record, std::string const& targetPath,
                                     fs::path const& customerHome)
{
    std::error_code error;
    fs::path folder;
    // The file the customer named is theirs to replace; a name the
    // technician gave takes a free variant instead.
    std::optional<std::string> chosenName;
    // With no target, the configured default folder or the customer's home Downloads folder is
    // used and created when missing.
    if (targetPath.empty()) {
        folder = options_.defaultDownloadFolder;
        if (folder.empty()) {
            if (customerHome.empty()) {
                logger_->error("Download refused: there is no home folder for the default download folder");
                return {};
            }
            folder = customerHome / "Downloads";
        }
        // A failure to create the folder is not checked here; the folder check below refuses it.
        fs::create_directories(folder, error);
    } else {
        fs::path const target(targetPath);
        // A relative target would resolve against the process's current folder, not anything the
        // customer chose.
        if (!target.is_absolute()) {
            logger_->error("Download refused: the target is not an absolute path: %s", targetPath.c_str());
            return {};
        }
        // is_directory follows links, and a failed check counts as not a folder, so the target is
        // read as a file name.
        if (fs::is_directory(target, error)) {
            folder = target;
        } else {
            folder = target.parent_path();
            chosenName = plainFileName(target.filename().string());
        }
    }
    if (!fs::is_directory(folder, error)) {
        logger_->error("Download refused: the folder %s does not exist", folder.c_str());
        return {};
    }
    // The name the customer chose is returned even when taken, since downloadFile truncates it.
    if (chosenName)
        return folder / *chosenName;
    // Without a chosen name, the record's name is cleaned and numbered until it is free.
    fs::path const free = freePathFor(folder, plainFileName(record.name));
    if (free.empty())
        logger_->error("Download refused: no free name for %s in %s", record.name.c_str(), folder.c_str());
    return free;
}

} // namespace corvale::service::filemanagerV1
