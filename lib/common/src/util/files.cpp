#include "common/util/files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gsl/util>

namespace common::util {

namespace {

boost::system::error_code lastError()
{
    return {errno, boost::system::system_category()};
}

int openRetrying(const char* path, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes everything, continuing after short writes and EINTR.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, std::min<std::size_t>(size, SSIZE_MAX));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool syncFolder(std::filesystem::path const& folder)
{
    const int fd = openRetrying(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    const int savedErrno = errno;
    ::close(fd);
    errno = savedErrno;
    return synced;
}

} // namespace

boost::system::result<std::vector<std::uint8_t>> readFile(std::filesystem::path const& path)
{
    const int fd = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return lastError();
    const auto closeFile = gsl::finally([fd] { ::close(fd); });

    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return lastError();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, std::min<std::size_t>(bytes.size() - filled, INT_MAX));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

boost::system::result<void> writeFileAtomic(std::filesystem::path const& path, std::span<const std::uint8_t> bytes,
                                            std::string_view temporarySuffix, mode_t mode,
                                            std::optional<FileOwner> owner)
{
    std::filesystem::path temporary = path;
    temporary += std::string(temporarySuffix);

    // A fresh file of our own: a leftover of a failed write, or a file someone
    // else placed there, is never reused with its owner and mode.
    ::unlink(temporary.c_str());
    const int fd = openRetrying(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return lastError();
    auto closeFile = gsl::finally([fd] { ::close(fd); });
    if (::fchmod(fd, mode) != 0) // whatever the umask
        return lastError();
    // Through the descriptor: the name may be replaced by someone who can
    // write to the folder.
    if (owner && ::fchown(fd, owner->uid, owner->gid) != 0)
        return lastError();

    // The data must be on disk before the new name points at it, or a crash
    // could leave an empty file under the real name.
    if (!writeAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0)
        return lastError();

    std::error_code renameError;
    std::filesystem::rename(temporary, path, renameError);
    if (renameError)
        return boost::system::error_code(renameError.value(), boost::system::system_category());

    // And the rename itself must reach the disk.
    if (!syncFolder(path.parent_path()))
        return lastError();
    return {};
}

bool createRestrictedFileWithContent(std::filesystem::path const& file, std::span<const char> content)
{
    std::string temporary = file.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool written = ::fchmod(fd, 0600) == 0 &&
                   writeAll(fd, reinterpret_cast<const std::uint8_t*>(content.data()), content.size()) &&
                   ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    syncFolder(file.parent_path());
    return true;
}

boost::system::result<int> openOwnFile(std::filesystem::path const& path, int flags, unsigned mode)
{
    const int fd = openRetrying(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0)
        return lastError();
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        ::close(fd);
        return boost::system::error_code(EPERM, boost::system::system_category());
    }
    return fd;
}

bool saveContentToFile(std::filesystem::path const& path, std::string const& content)
{
    if (path.empty())
        return false;
    std::ofstream file(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file.is_open())
        return false;
    file << content.c_str() << '\n';
    file.flush();
    file.close();
    return !file.fail();
}

} // namespace common::util
