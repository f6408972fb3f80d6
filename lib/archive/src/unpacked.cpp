/*
 * Makes a private unpack folder, strips group and other write bits from what lands in it, and
 * checks code signatures through validateFileSecurity.
 */
#include "archive/unpacked.h"

#include <stdlib.h>

#include <system_error>

#include <boost/filesystem/path.hpp>

#include "common/util/file_security.h"

namespace archive {

namespace fs = std::filesystem;

std::optional<fs::path> makeUnpackFolder(fs::path const& parent, std::string const& prefix)
{
    std::string name = (parent / (prefix + "-XXXXXX")).string();
    // mkdtemp fills in the XXXXXX in place, so the buffer must be writable, and it creates the
    // folder with mode 0700.
    if (!::mkdtemp(name.data()))
        return std::nullopt;
    return fs::path(name);
}

bool keepWritableByOwnerOnly(fs::path const& folder)
{
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        // Links are skipped because changing permissions through one would alter its target, which
        // may lie outside the folder.
        if (!it->is_symlink(error) && !error)
            fs::permissions(it->path(), fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove,
                            error);
    }
    // The first error stops the walk.
    return !error;
}

bool hasValidSignature(fs::path const& code)
{
    return common::util::validateFileSecurity(boost::filesystem::path(code.string())) != nullptr;
}

} // namespace archive
