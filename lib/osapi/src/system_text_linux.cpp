#include "system_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace osapi {

std::optional<std::string> readSystemText(std::filesystem::path const& path)
{
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            text.append(buffer, static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        ::close(fd);
        if (count < 0)
            return std::nullopt;
        return text;
    }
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
