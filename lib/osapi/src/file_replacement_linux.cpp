#include "osapi/file_replacement.h"

#include "descriptor.h"

#include <sys/stat.h>

namespace osapi {

namespace {

std::error_code lastError()
{
    return {errno, std::system_category()};
}

bool writeAll(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t put = ::write(fd, content.data(), content.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        content.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// The temporary file, written and closed.
std::error_code writeTemporary(std::filesystem::path const& temporary, std::string_view content, unsigned mode,
                               FlushToDisk flush)
{
    // O_EXCL refuses whatever appears at the name after the unlink.
    ::unlink(temporary.c_str());
    const int fd = openRetrying(temporary, O_WRONLY | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
    if (fd < 0)
        return lastError();
    const bool written = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && writeAll(fd, content)
                         && (flush == FlushToDisk::No || ::fsync(fd) == 0);
    const std::error_code error = written ? std::error_code() : lastError();
    if (::close(fd) != 0 && !error)
        return lastError();
    return error;
}

} // namespace

std::error_code replaceFile(std::filesystem::path const& file, std::string_view content, unsigned mode,
                            std::string_view temporarySuffix, FlushToDisk flush)
{
    std::filesystem::path temporary = file;
    temporary += temporarySuffix;
    std::error_code error = writeTemporary(temporary, content, mode, flush);
    // rename replaces a symbolic link at `file` itself, never its target.
    if (!error && ::rename(temporary.c_str(), file.c_str()) != 0)
        error = lastError();
    if (error) {
        ::unlink(temporary.c_str());
        return error;
    }
    if (flush == FlushToDisk::Yes) {
        // The content is in place either way; this only makes the new name durable.
        const Descriptor folder(openRetrying(file.parent_path(), O_RDONLY | O_DIRECTORY));
        if (folder.valid())
            ::fsync(folder.get());
    }
    return {};
}

} // namespace osapi
