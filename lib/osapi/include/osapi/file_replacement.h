#pragma once
// Replacing a file's content so that a reader sees the old content or the
// new one, never a part, and nothing is written through a symbolic link.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace osapi {

// Whether replaceFile() waits until the new content is on the disk.
enum class FlushToDisk { No, Yes };

// Writes `content` to a fresh "<file><temporarySuffix>" beside `file` (a
// leftover of that name is removed first) with exactly `mode`, whatever the
// umask, and renames it over `file`. Neither step follows a symbolic link: a
// link at either name is replaced, never written through. With
// FlushToDisk::Yes the file is flushed before the rename and its folder
// after it, so the change also survives a power loss. On failure `file` is
// as it was, the temporary file is gone, and the error is the failing call's
// errno in the system category.
std::error_code replaceFile(std::filesystem::path const& file, std::string_view content, unsigned mode,
                            std::string_view temporarySuffix, FlushToDisk flush = FlushToDisk::No);

} // namespace osapi
