#include "system_text.h"

#include <fcntl.h>

#include <cctype>

#include "osapi/files.h"

namespace osapi {

namespace {

// Larger than any file these readers ask for (the PCI id list is about 1.5 MiB).
constexpr std::size_t kMaximumSize = 64u << 20;

} // namespace

std::optional<std::string> readSystemText(std::filesystem::path const& path)
{
    std::error_code error;
    const Descriptor fd = openRetrying(path, O_RDONLY, 0, error);
    if (error)
        return std::nullopt;
    // The kernel reports no size for its files: read to the end.
    auto text = readUpTo(fd.get(), kMaximumSize, error);
    if (error)
        return std::nullopt;
    return text;
}

std::string trimmed(std::string_view text)
{
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

std::string firstLineOf(std::filesystem::path const& path)
{
    const auto text = readSystemText(path);
    if (!text)
        return {};
    return trimmed(std::string_view(*text).substr(0, text->find('\n')));
}

std::filesystem::path underRoot(std::filesystem::path const& root, std::string_view absolutePath)
{
    return root / std::filesystem::path(absolutePath).relative_path();
}

} // namespace osapi
