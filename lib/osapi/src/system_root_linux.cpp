#include "osapi/system_root.h"

#include <cstdlib>

namespace osapi {

std::filesystem::path systemRoot()
{
    const char* root = std::getenv("HELMORA_ROOT");
    return root ? std::filesystem::path(root) : std::filesystem::path();
}

std::filesystem::path systemPath(std::string_view absolutePath)
{
    std::string path(absolutePath);
    if (path.empty() || path.front() != '/')
        return path;

    // On the system the design comes from, /var is a link to /private/var.
    constexpr std::string_view privatePrefix = "/private/var";
    if (path.compare(0, privatePrefix.size(), privatePrefix) == 0
        && (path.size() == privatePrefix.size() || path[privatePrefix.size()] == '/'))
        path.erase(0, std::string_view("/private").size());

    const auto root = systemRoot();
    if (root.empty())
        return path;
    return root.string() + path;
}

} // namespace osapi
