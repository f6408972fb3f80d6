/*
 * Low-level POSIX file helpers for the report database: bounded reads, exclusive and atomic writes
 * that fsync their data, folder syncing and creation with an exact mode, and random report ids
 * with their format check. Opens, reads and writes retry on EINTR, and every helper reports its
 * result as a bool or an optional.
 */
#include "file_io.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace crashpad::io {

namespace {

int openRetrying(const char* path, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Loops because write may take only part of the content; each chunk is capped at SSIZE_MAX so the
// count fits the return type.
bool writeAll(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), std::min<std::size_t>(content.size(), SSIZE_MAX));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool writeAndClose(int fd, std::string_view content)
{
    // The descriptor is closed even after a failed write or fsync; success needs the write, the
    // fsync and the close all to succeed.
    const bool written = writeAll(fd, content) && ::fsync(fd) == 0;
    return ::close(fd) == 0 && written;
}

} // namespace

std::optional<std::string> readFile(std::filesystem::path const& path, std::size_t limit)
{
    const int fd = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string content;
    char buffer[16384];
    // Stops at limit bytes and returns that prefix without error, e.g. a 5000-byte file with limit
    // 4096 gives 4096 bytes; limit 0 reads nothing.
    while (content.size() < limit) {
        const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, limit - content.size()));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

bool writeNewFile(std::filesystem::path const& path, std::string_view content)
{
    // O_EXCL fails on any existing file and O_NOFOLLOW on a symbolic link as the last component;
    // new files are owner-only.
    const int fd = openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd >= 0 && writeAndClose(fd, content);
}

bool writeFileAtomic(std::filesystem::path const& path, std::string_view content)
{
    // The temporary sits beside the target, e.g. "settings.tmp", so the rename stays within one
    // folder; a leftover one is truncated and reused.
    const std::filesystem::path temporary = path.string() + ".tmp";
    const int fd = openRetrying(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || !writeAndClose(fd, content) || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Syncs the folder so the rename itself is made durable; a failed sync returns false even
    // though the file is already replaced.
    return syncFolder(path.parent_path());
}

bool syncFolder(std::filesystem::path const& folder)
{
    // An empty parent, as for a bare "settings", means the current folder.
    const int fd = openRetrying(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool makeFolder(std::filesystem::path const& folder, unsigned mode)
{
    // An existing folder makes mkdir fail but still counts as success below, keeping its present
    // mode.
    if (::mkdir(folder.c_str(), mode) == 0)
        ::chmod(folder.c_str(), mode); // not narrowed by the umask
    std::error_code ec;
    return std::filesystem::is_directory(folder, ec);
}

std::string randomId()
{
    std::uint8_t bytes[16]{};
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got > 0)
            filled += static_cast<std::size_t>(got);
        else if (got < 0 && errno != EINTR)
            break;
    }
    // Sets the version 4 and variant bits of a random UUID, e.g. 0xab at index 6 becomes 0x4b and
    // 0xff at index 8 becomes 0xbf.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    static constexpr char digits[] = "0123456789abcdef";
    std::string id;
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 lowercase digits,
        // the 36-character form isReportId accepts.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            id += '-';
        id += digits[bytes[i] >> 4];
        id += digits[bytes[i] & 0x0f];
    }
    return id;
}

bool isReportId(std::string_view text)
{
    // Only lowercase hex is accepted, with dashes exactly at indices 8, 13, 18 and 23; the version
    // and variant digits are not checked.
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace crashpad::io
