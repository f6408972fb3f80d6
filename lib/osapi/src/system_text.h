#pragma once
// Reading the small text files the kernel and the system keep (/proc, /sys,
// /etc), whose size the kernel does not report in advance.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace osapi {

// The whole file; nullopt when it cannot be opened or read.
std::optional<std::string> readSystemText(std::filesystem::path const& path);

// `text` without white space at either end.
std::string trimmed(std::string_view text);

// The file's first line, trimmed; empty when the file is missing or empty.
std::string firstLineOf(std::filesystem::path const& path);

// The absolute system path `absolutePath` under `root` ("/" for the machine).
std::filesystem::path underRoot(std::filesystem::path const& root, std::string_view absolutePath);

} // namespace osapi
