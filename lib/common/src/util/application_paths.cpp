#include "common/util/application_paths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/logging/ilogger.h"
#include "common/util/encoding.h"
#include "osapi/files.h"
#include "osapi/main_bundle.h"

namespace common::util {

namespace {

std::filesystem::path canonicalOrNormal(std::filesystem::path const& path)
{
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    return (ec ? path : canonical).lexically_normal();
}

bool setFolderMode(std::filesystem::path const& folder, mode_t mode, bool mustBeOwn)
{
    // The folder itself, never what a link at its place points to.
    std::error_code error;
    const osapi::Descriptor fd = osapi::openRetrying(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, error);
    if (error)
        return false;
    struct stat status {};
    bool done = ::fstat(fd.get(), &status) == 0 && (!mustBeOwn || status.st_uid == ::geteuid());
    // fchmod, unlike chmod, cannot be redirected by a link swapped in meanwhile;
    // and the umask does not apply to it.
    return done && ::fchmod(fd.get(), mode) == 0;
}

// Creates the missing parents of `folder` and then `folder` itself with
// mkdir, so that the caller knows whether this call made it. Sets errno.
enum class Made { Created, Existed, Failed };
Made makeFolder(std::filesystem::path const& folder, mode_t initialMode)
{
    std::error_code ec;
    if (folder.has_parent_path())
        std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), initialMode) == 0)
        return Made::Created;
    if (errno == EEXIST)
        return Made::Existed;
    // Report the parent's failure when there is one: it is the cause.
    if (ec)
        errno = ec.value();
    return Made::Failed;
}

} // namespace

std::filesystem::path getExecutablePathAndFilename(osapi::IMainBundle const& bundle)
{
    return canonicalOrNormal(bundle.executablePath());
}

std::filesystem::path getExecutablePathAndFilename()
{
    return getExecutablePathAndFilename(osapi::mainBundle());
}

std::filesystem::path getExecutablePath(osapi::IMainBundle const& bundle)
{
    return getExecutablePathAndFilename(bundle).parent_path();
}

std::filesystem::path getExecutablePath()
{
    return getExecutablePath(osapi::mainBundle());
}

std::filesystem::path getApplicationBundlePath(osapi::IMainBundle const& bundle)
{
    return canonicalOrNormal(bundle.bundlePath());
}

std::filesystem::path getApplicationBundlePath()
{
    return getApplicationBundlePath(osapi::mainBundle());
}

std::filesystem::path getApplicationMainPath(osapi::IMainBundle const& bundle)
{
    const auto bundlePath = getApplicationBundlePath(bundle);
    const auto executableFolder = getExecutablePath(bundle);
    // A bare executable is its own bundle; a real bundle lies in the main path.
    return bundlePath == executableFolder ? executableFolder : bundlePath.parent_path();
}

std::filesystem::path getApplicationMainPath()
{
    return getApplicationMainPath(osapi::mainBundle());
}

std::filesystem::path getUserWritePath(osapi::IMainBundle const& bundle)
{
    const auto main = getApplicationMainPath(bundle);
    if (main.empty())
        return {};
    auto path = main / "appdata";
    if (!createAndSetFullAccessRightsToDirectory(toWideString(path.string())))
        return {};
    // Something else at that name (a file, a link elsewhere) is no place to write.
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::symlink_status(path, ec)) ? path : std::filesystem::path();
}

std::filesystem::path getUserWritePath()
{
    return getUserWritePath(osapi::mainBundle());
}

std::filesystem::path applicationMainPathFor(std::filesystem::path const& executable)
{
    return getApplicationMainPath(*osapi::bundleOfExecutable(executable));
}

std::filesystem::path resourcePathFor(std::filesystem::path const& executable)
{
    const auto bundle = osapi::bundleOfExecutable(executable);
    const auto bundlePath = getApplicationBundlePath(*bundle);
    const auto executableFolder = getExecutablePath(*bundle);
    return bundlePath == executableFolder ? executableFolder : bundlePath / "Contents" / "Resources";
}

std::filesystem::path getResourcePath()
{
    return resourcePathFor(osapi::mainBundle().executablePath());
}

bool createAndSetFullAccessRightsToDirectory(std::wstring const& folder)
{
    const std::filesystem::path path = toString(folder);
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (!ec && status.type() != std::filesystem::file_type::not_found)
        return true;

    // Created private first and opened up only once it is certain that this
    // call made it: a folder someone else put there meanwhile is left alone.
    switch (makeFolder(path, 0700)) {
    case Made::Existed:
        return true;
    case Made::Failed:
        ILogger::create("createAndSetFullAccessRightsToDirectory")
            ->error("Cannot create folder. Error: %s", std::generic_category().message(errno).c_str());
        return false;
    case Made::Created:
        break;
    }
    // The folder exists either way; without the mode only this user can use it.
    if (!setFolderMode(path, 01777, true))
        ILogger::create("createAndSetFullAccessRightsToDirectory")
            ->error("Cannot open up folder %s. Error: %s", path.c_str(), std::generic_category().message(errno).c_str());
    return true;
}

bool createOwnerOnlyDirectory(std::filesystem::path const& folder)
{
    if (makeFolder(folder, 0755) == Made::Failed)
        return false;
    return setFolderMode(folder, 0755, true);
}

std::string getWorkingPath()
{
    std::error_code ec;
    auto path = std::filesystem::current_path(ec);
    return ec ? std::string() : path.string();
}

void setWorkingPath(std::filesystem::path const& folder)
{
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec))
        std::filesystem::current_path(folder, ec);
}

} // namespace common::util

namespace common {

std::filesystem::path defaultFileLogSinkPath(std::string const& executablePath, std::string const& extension)
{
    const std::filesystem::path name = std::filesystem::path(executablePath).stem().string() + extension;
    const auto folder = util::getUserWritePath();
    return folder.empty() ? name : folder / name;
}

} // namespace common
