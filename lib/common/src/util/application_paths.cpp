#include "common/util/application_paths.h"

#include <sys/stat.h>

#include "osapi/process_paths.h"

namespace common::util {

std::filesystem::path getExecutablePathAndFilename()
{
    return osapi::executablePath();
}

std::filesystem::path getExecutablePath()
{
    return getExecutablePathAndFilename().parent_path();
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

namespace {

// "<Name>.app/Contents" when `executable` is <main>/<Name>.app/Contents/MacOS/<exe>.
std::filesystem::path bundleContentsOf(std::filesystem::path const& executable)
{
    const auto macOS = executable.parent_path();
    const auto contents = macOS.parent_path();
    if (macOS.filename() == "MacOS" && contents.filename() == "Contents" &&
        contents.parent_path().extension() == ".app")
        return contents;
    return {};
}

} // namespace

std::filesystem::path applicationMainPathFor(std::filesystem::path const& executable)
{
    const auto contents = bundleContentsOf(executable);
    return contents.empty() ? executable.parent_path() : contents.parent_path().parent_path();
}

std::filesystem::path resourcePathFor(std::filesystem::path const& executable)
{
    const auto contents = bundleContentsOf(executable);
    return contents.empty() ? executable.parent_path() : contents / "Resources";
}

std::filesystem::path getResourcePath()
{
    return resourcePathFor(getExecutablePathAndFilename());
}

std::filesystem::path getApplicationMainPath()
{
    return applicationMainPathFor(getExecutablePathAndFilename());
}

std::filesystem::path getUserWritePath()
{
    const auto main = getApplicationMainPath();
    if (main.empty())
        return {};
    const auto path = main / "appdata";
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return path;
    if (::mkdir(path.c_str(), 01777) != 0 && errno != EEXIST)
        return {};
    // mkdir honours the umask; the mode must not.
    ::chmod(path.c_str(), 01777);
    return std::filesystem::is_directory(path, ec) ? path : std::filesystem::path();
}

} // namespace common::util
