#pragma once
// Small file helpers over the system layer's files (osapi/files.h).

#include <filesystem>
#include <span>
#include <string>

namespace common::util {

// Writes `content` to `file` so that only its owner may read or write it
// (mode 0600, whatever the umask and whatever mode an earlier file had), by
// osapi::replaceFile: a symbolic link at `file` is replaced, never followed,
// and on any failure `file` is left as it was. True exactly when every byte
// was written and the file is in place.
bool createRestrictedFileWithContent(std::filesystem::path const& file, std::span<const char> content);

// Writes the content up to its first NUL character and one '\n' (the file is
// truncated or created). True only when opening, writing, flushing and closing
// all succeeded; false without touching the disk for an empty path.
bool saveContentToFile(std::filesystem::path const& path, std::string const& content);

} // namespace common::util
