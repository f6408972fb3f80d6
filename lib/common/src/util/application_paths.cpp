#include "common/util/application_paths.h"

#include <sys/stat.h>

#include "osapi/process_paths.h"

namespace common::util {

std::filesystem::path getExecutablePathAndFilename()
{
    return osapi::executablePath();
}

std::filesystem::path applicationMainPathFor(std::filesystem::path const& executable)
{
    // <main>/<Name>.app/Contents/MacOS/<exe>
    const auto macOS = executable.parent_path();
    const auto contents = macOS.parent_path();
    const auto bundle = contents.parent_path();
    if (macOS.filename() == "MacOS" && contents.filename() == "Contents" && bundle.extension() == ".app")
        return bundle.parent_path();
    return executable.parent_path();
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
