/*
 * Decides whether users other than root and the effective user could change a file, walking from
 * its resolved path up to the root. When it refuses, it explains why in reason.
 */
#include "osapi/file_protection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace common::util {

namespace {

bool ownedByRootOrUs(struct stat const& status)
{
    return status.st_uid == 0 || status.st_uid == ::geteuid();
}

} // namespace

bool isProtectedFromOtherUsers(std::filesystem::path const& file, std::string& reason)
{
    std::error_code error;
    // Resolving symbolic links first makes the walk check the folders the file really lives in.
    const auto real = std::filesystem::canonical(file, error);
    if (error) {
        reason = fmt::format("{}: {}", file.string(), error.message());
        return false;
    }

    // Each step must be owned by root or the effective user and, unless it is a sticky folder
    // above the file, not writable by group or others. For example /tmp/x at 0600 passes with /tmp
    // at 1777, but fails when x itself is 0666.
    for (auto path = real;; path = path.parent_path()) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            const std::error_code error(errno, std::system_category());
            reason = fmt::format("{}: ({}:{}) {}", path.string(), error.category().name(), error.value(), error.message());
            return false;
        }
        if (!ownedByRootOrUs(status)) {
            reason = fmt::format("{} belongs to user {}", path.string(), status.st_uid);
            return false;
        }
        const bool writableByOthers = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        const bool stickyFolder = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
        // The sticky bit protects what is below a folder, and what is below
        // was checked already; the file itself has no such protection.
        if (writableByOthers && !(stickyFolder && path != real)) {
            // st_mode & 07777 keeps only the permission bits, printed in octal, e.g. 1777.
            reason = fmt::format("{} can be written by others (mode {:o})", path.string(), status.st_mode & 07777);
            return false;
        }
        if (path == path.root_path())
            return true;
    }
}

} // namespace common::util
