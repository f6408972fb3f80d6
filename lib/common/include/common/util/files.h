#pragma once
// Small file helpers. I/O failures are results, never exceptions; the error
// is the failing call's errno in Boost's system category.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include <boost/system/result.hpp>

namespace common::util {

// The whole file (as large as fstat says when it was opened). An empty file
// gives an empty vector; a missing one the error ENOENT.
boost::system::result<std::vector<std::uint8_t>> readFile(std::filesystem::path const& path);

// Who a file written for somebody else belongs to.
struct FileOwner {
    uid_t uid = 0;
    gid_t gid = 0;
};

// Writes `bytes` to `path` + `temporarySuffix` (created afresh with `mode`,
// whatever the umask, never through a symbolic link), flushes it to disk,
// renames it over `path` and flushes the folder, so a reader sees the old
// content or the new one, also after a power loss. With `owner`, the file is
// handed to that owner before it takes its name. On a failure before the
// rename the temporary file may stay behind and `path` is untouched.
boost::system::result<void> writeFileAtomic(std::filesystem::path const& path, std::span<const std::uint8_t> bytes,
                                            std::string_view temporarySuffix, mode_t mode = 0644,
                                            std::optional<FileOwner> owner = std::nullopt);
inline boost::system::result<void> writeFileAtomic(std::filesystem::path const& path, std::string_view text,
                                                   std::string_view temporarySuffix, mode_t mode = 0644,
                                                   std::optional<FileOwner> owner = std::nullopt)
{
    return writeFileAtomic(
        path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
        temporarySuffix, mode, owner);
}

// Writes `content` to `file` so that only its owner may read or write it
// (mode 0600, whatever the umask and whatever mode an earlier file had). The
// bytes go to a fresh temporary file beside `file`, created exclusively, which
// then replaces `file` by rename: a symbolic link at `file` is replaced, never
// followed, and on any failure `file` is left as it was. True exactly when
// every byte was written and the file is in place.
bool createRestrictedFileWithContent(std::filesystem::path const& file, std::span<const char> content);

// Opens `path` with open(2)'s `flags` and `mode`, never through a symbolic link
// at its last component and with close-on-exec, and accepts only a regular
// file that belongs to this process's effective user; any other file gives
// EPERM and is closed again. This is how a process opens files in a folder that
// other users can write to. The caller owns the descriptor.
boost::system::result<int> openOwnFile(std::filesystem::path const& path, int flags, unsigned mode = 0644);

// Writes the content up to its first NUL character and one '\n' (the file is
// truncated or created). True only when opening, writing, flushing and closing
// all succeeded; false without touching the disk for an empty path.
bool saveContentToFile(std::filesystem::path const& path, std::string const& content);

} // namespace common::util
