/*
 * Two ways to write a file. One goes through osapi::replaceFile with mode 0600, a ".tmp" suffix
 * and a flush to disk. The other truncates the file and streams a string followed by a newline.
 */
#include "common/util/files.h"

#include <fstream>
#include <string_view>

#include "osapi/files.h"

namespace common::util {

bool createRestrictedFileWithContent(std::filesystem::path const& file, std::span<const char> content)
{
    // Success is a falsy result from replaceFile.
    return !osapi::replaceFile(file, std::string_view(content.data(), content.size()), 0600, ".tmp",
                               osapi::FlushToDisk::Yes);
}

bool saveContentToFile(std::filesystem::path const& path, std::string const& content)
{
    if (path.empty())
        return false;
    std::ofstream file(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file.is_open())
        return false;
    // c_str() stops at the first NUL byte, so nothing after an embedded NUL is written.
    file << content.c_str() << '\n';
    file.flush();
    file.close();
    // Checked after close so failures in writing, flushing or closing all return false.
    return !file.fail();
}

} // namespace common::util
