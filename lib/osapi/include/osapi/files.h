#pragma once
// Files as the program opens, reads and replaces them: the one retrying open,
// the one atomic replacement, and what is built on them.
//
// Errors are std::error_code values holding the failing call's errno in the
// system category. A routine that also gives a value takes the error as its
// last argument, as std::filesystem does; its value means nothing when the
// error is set.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace osapi {

// Owns a file descriptor and closes it.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    Descriptor(Descriptor const&) = delete;
    Descriptor& operator=(Descriptor const&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor over; this one then holds none.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();

private:
    int fd_;
};

// open(2) with close-on-exec, tried again while a signal interrupts it.
// `flags` say everything else: O_NOFOLLOW refuses a symbolic link at the last
// component.
Descriptor openRetrying(std::filesystem::path const& path, int flags, mode_t mode, std::error_code& error);

// Opens `path` with `flags` and `mode`, never through a symbolic link at its
// last component and with close-on-exec, and accepts only a regular file that
// belongs to this process's effective user; any other file gives EPERM and is
// closed again. This is how a process opens files in a folder that other
// users can write to.
Descriptor openOwnFile(std::filesystem::path const& path, int flags, unsigned mode, std::error_code& error);

// Opens `path` for reading and accepts only a regular file: a folder gives
// EISDIR, anything else (a FIFO, a socket, a device) EINVAL, and is closed
// again. The open does not wait: a FIFO without a writer would otherwise hold
// it for ever. `flags` may add O_NOFOLLOW.
Descriptor openRegularFile(std::filesystem::path const& path, int flags, std::error_code& error);

// What `fd` holds from where it stands to its end, at most `limit` bytes.
std::string readUpTo(int fd, std::size_t limit, std::error_code& error);

// The whole regular file (openRegularFile), as large as fstat says when it
// was opened. An empty file gives an empty vector; a missing one the error
// ENOENT.
std::vector<std::uint8_t> readFile(std::filesystem::path const& path, std::error_code& error);

// Whether this process's effective user may make, replace and remove files
// in the folder `folder` (its write and search rights there, as the kernel
// checks them). False for a folder that is not there.
bool mayWriteIn(std::filesystem::path const& folder);

// Whether replaceFile() waits until the new content is on the disk.
enum class FlushToDisk { No, Yes };

// Who a file written for somebody else belongs to.
struct FileOwner {
    uid_t uid = 0;
    gid_t gid = 0;
};

// Replaces a file's content so that a reader sees the old content or the new
// one, never a part, and nothing is written through a symbolic link.
//
// Writes `content` to a fresh "<file><temporarySuffix>" beside `file` (a
// leftover of that name is removed first) with exactly `mode`, whatever the
// umask, hands it to `owner` when one is given, and renames it over `file`.
// Neither step follows a symbolic link: a link at either name is replaced,
// never written through. With FlushToDisk::Yes the file is flushed before the
// rename and its folder after it, so the change also survives a power loss.
// On failure `file` is as it was and the temporary file is gone.
std::error_code replaceFile(std::filesystem::path const& file, std::string_view content, unsigned mode,
                            std::string_view temporarySuffix, FlushToDisk flush = FlushToDisk::No,
                            std::optional<FileOwner> owner = std::nullopt);

// Swaps what two names of one file system stand for in a single step
// (renameat2 with RENAME_EXCHANGE): at every instant each name holds one of
// the two, whenever the process ends. Both must exist; on failure neither has
// moved. A file system that cannot swap gives EINVAL.
std::error_code exchangePaths(std::filesystem::path const& first, std::filesystem::path const& second);

// Writes to the disk what `path` holds: every regular file and folder at and
// below it (fsync), so that a name given to it afterwards never names a file
// whose content a power cut lost. Symbolic links are not followed.
std::error_code flushTree(std::filesystem::path const& path);

} // namespace osapi
