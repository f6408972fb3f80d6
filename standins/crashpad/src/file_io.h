#pragma once
// File helpers of the crash kit (it stands alone and links nothing of the
// program it serves).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace crashpad::io {

// The whole file, or nothing when it cannot be read. Reads at most `limit`
// bytes (files in /proc report no size, so it reads until the end).
std::optional<std::string> readFile(std::filesystem::path const& path, std::size_t limit = 64 << 20);

// Writes `content` to "<path>.tmp" (mode 0600, never through a symbolic
// link), flushes it, renames it over `path` and flushes the folder.
bool writeFileAtomic(std::filesystem::path const& path, std::string_view content);

// Writes `content` to a new file `path` (mode 0600, never through a symbolic
// link, fails when it exists) and flushes it.
bool writeNewFile(std::filesystem::path const& path, std::string_view content);

bool syncFolder(std::filesystem::path const& folder);

// Makes `folder` with `mode` when it is missing; true when it is a folder afterwards.
bool makeFolder(std::filesystem::path const& folder, unsigned mode);

// A random identifier "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" (version 4 layout).
std::string randomId();
bool isReportId(std::string_view text);

} // namespace crashpad::io
