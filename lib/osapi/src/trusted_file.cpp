#include "trusted_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "osapi/files.h"

namespace osapi {

std::optional<std::string> readTrustedFile(std::filesystem::path const& path, std::size_t maxSize, FileTrust* trust)
{
    FileTrust ignored;
    FileTrust& verdict = trust ? *trust : ignored;
    verdict = FileTrust::Untrusted;
    std::error_code error;
    const Descriptor file = openRegularFile(path, O_NOFOLLOW, error);
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
        verdict = FileTrust::Missing;
    if (error)
        return std::nullopt;

    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || static_cast<std::size_t>(status.st_size) > maxSize)
        return std::nullopt;
    if ((status.st_uid != 0 && status.st_uid != ::geteuid()) || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::nullopt;
    auto text = readUpTo(file.get(), static_cast<std::size_t>(status.st_size), error);
    if (error)
        return std::nullopt;
    verdict = FileTrust::Trusted;
    return text;
}

} // namespace osapi
