/*
 * Low-level file helpers on POSIX descriptors: opening with interrupt retry and type or owner
 * checks, bounded reading, and replacing a file by writing a temporary beside it and renaming it
 * over. Descriptor owns an open descriptor. openRetrying does the opening for the other helpers
 * here and adds O_CLOEXEC. With FlushToDisk::Yes, replaceFile syncs the content before the rename
 * and the folder after it.
 */
#include "osapi/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace osapi {

namespace {

std::error_code lastError()
{
    return {errno, std::system_category()};
}

bool writeAll(int fd, std::string_view content)
{
    while (!content.empty()) {
        // One write takes at most SSIZE_MAX bytes, and short writes are continued. A zero-byte
        // write counts as failure, so the loop cannot spin.
        const ssize_t put = ::write(fd, content.data(), std::min<std::size_t>(content.size(), SSIZE_MAX));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        content.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// The temporary file, written and closed.
std::error_code writeTemporary(std::filesystem::path const& temporary, std::string_view content, unsigned mode,
                               FlushToDisk flush, std::optional<FileOwner> owner)
{
    // O_EXCL refuses whatever appears at the name after the unlink.
    ::unlink(temporary.c_str());
    std::error_code error;
    // O_NOFOLLOW also refuses a symbolic link placed at the temporary name.
    Descriptor fd = openRetrying(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, static_cast<mode_t>(mode), error);
    if (error)
        return error;
    // Through the descriptor: the name may be replaced by someone who can
    // write to the folder.
    const bool written = ::fchmod(fd.get(), static_cast<mode_t>(mode)) == 0
                         && (!owner || ::fchown(fd.get(), owner->uid, owner->gid) == 0)
                         && writeAll(fd.get(), content) && (flush == FlushToDisk::No || ::fsync(fd.get()) == 0);
    if (!written)
        return lastError();
    // release() hands the descriptor to close() so it is not closed twice. A failed close is
    // reported, since it can carry a deferred write error.
    if (::close(fd.release()) != 0)
        return lastError();
    return {};
}

} // namespace

// Closes at most once, because fd_ is left at -1.
void Descriptor::reset()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// Retries only interrupted opens. error is cleared on success, and on failure the Descriptor holds
// -1.
Descriptor openRetrying(std::filesystem::path const& path, int flags, mode_t mode, std::error_code& error)
{
    int fd;
    do
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    error = fd < 0 ? lastError() : std::error_code();
    return Descriptor(fd);
}

// Refuses a symbolic link as the last component, and anything that is not a regular file owned by
// the effective user, answering operation_not_permitted.
Descriptor openOwnFile(std::filesystem::path const& path, int flags, unsigned mode, std::error_code& error)
{
    Descriptor fd = openRetrying(path, flags | O_NOFOLLOW, static_cast<mode_t>(mode), error);
    if (error)
        return fd;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        error = std::make_error_code(std::errc::operation_not_permitted);
        return Descriptor();
    }
    return fd;
}

Descriptor openRegularFile(std::filesystem::path const& path, int flags, std::error_code& error)
{
    // O_NONBLOCK keeps the open itself from waiting on a FIFO with no writer before its type is
    // known.
    Descriptor fd = openRetrying(path, O_RDONLY | O_NONBLOCK | flags, 0, error);
    if (error)
        return fd;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        error = lastError();
        return Descriptor();
    }
    if (!S_ISREG(status.st_mode)) {
        // A folder gives is_a_directory; any other non-regular type gives invalid_argument.
        error = std::make_error_code(S_ISDIR(status.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument);
        return Descriptor();
    }
    // Reads of a regular file never wait anyway; the flag goes for whoever
    // reads the descriptor later.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Reads until end of file or limit bytes, whichever comes first, in pieces of at most 8192 bytes;
// with limit 10000 the reads ask for 8192, then 1808. An error discards what was read.
std::string readUpTo(int fd, std::size_t limit, std::error_code& error)
{
    error.clear();
    std::string text;
    char buffer[8192];
    while (text.size() < limit) {
        const ssize_t got = ::read(fd, buffer, std::min({sizeof buffer, limit - text.size(), std::size_t{INT_MAX}}));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = lastError();
            return {};
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

std::vector<std::uint8_t> readFile(std::filesystem::path const& path, std::error_code& error)
{
    const Descriptor fd = openRegularFile(path, 0, error);
    if (error)
        return {};
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        error = lastError();
        return {};
    }
    // The size at fstat time caps the read: bytes added later are not read, and a file whose size
    // reads as zero yields nothing.
    const std::string text = readUpTo(fd.get(), static_cast<std::size_t>(status.st_size), error);
    return {text.begin(), text.end()};
}

// Write and search permission on the folder is what creating and renaming an entry in it needs.
bool mayWriteIn(std::filesystem::path const& folder)
{
    // With the effective ids, as opening and renaming will be checked.
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// The temporary name is the file name plus the suffix, e.g. /etc/a.json.tmp, so it sits in the
// same folder and the rename stays within one file system. On any failure the temporary is removed
// and the file is left as it was.
std::error_code replaceFile(std::filesystem::path const& file, std::string_view content, unsigned mode,
                            std::string_view temporarySuffix, FlushToDisk flush, std::optional<FileOwner> owner)
{
    std::filesystem::path temporary = file;
    temporary += temporarySuffix;
    std::error_code error = writeTemporary(temporary, content, mode, flush, owner);
    // rename replaces a symbolic link at `file` itself, never its target.
    if (!error && ::rename(temporary.c_str(), file.c_str()) != 0)
        error = lastError();
    if (error) {
        ::unlink(temporary.c_str());
        return error;
    }
    if (flush == FlushToDisk::Yes) {
        // The content is in place either way; this only makes the new name durable.
        std::error_code ignored;
        const auto parent = file.parent_path();
        // A bare file name has an empty parent, meaning the current folder.
        const Descriptor folder = openRetrying(parent.empty() ? "." : parent, O_RDONLY | O_DIRECTORY, 0, ignored);
        if (folder.valid())
            ::fsync(folder.get());
    }
    return {};
}

// Swaps both names atomically with RENAME_EXCHANGE, so both must exist.
std::error_code exchangePaths(std::filesystem::path const& first, std::filesystem::path const& second)
{
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0)
        return lastError();
    return {};
}

std::error_code flushTree(std::filesystem::path const& path)
{
    // Opening with O_RDONLY serves for folders too, and fsync on a folder's descriptor syncs its
    // entries.
    const auto flushOne = [](std::filesystem::path const& entry, std::filesystem::file_type type) -> std::error_code {
        // A FIFO or device is no content of ours, and opening one may wait.
        if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::directory)
            return {};
        std::error_code error;
        const Descriptor fd = openRetrying(entry, O_RDONLY | O_NOFOLLOW, 0, error);
        if (!error && ::fsync(fd.get()) != 0)
            error = lastError();
        return error;
    };
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (error)
        return error;
    // Contents first, then the path itself; the first error stops the walk and is returned.
    if (status.type() == std::filesystem::file_type::directory) {
        // Symbolic links to folders are not entered (the iterator's default).
        for (std::filesystem::recursive_directory_iterator entry(path, error), end; !error && entry != end;
             entry.increment(error)) {
            // Each entry's own type, without following links, so flushOne skips a link.
            const auto type = entry->symlink_status(error).type();
            if (!error)
                error = flushOne(entry->path(), type);
        }
        if (error)
            return error;
    }
    return flushOne(path, status.type());
}

} // namespace osapi
