#include "service-runtime/files/application_files.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <pwd.h>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/logging/ilogger.h"
#include "service-runtime/params/iparams.h"
#include "osapi/main_bundle.h"
#include "osapi/system_root.h"

namespace common::util {

namespace {

namespace fs = std::filesystem;

// Folders whose direct children are the system's own.
constexpr std::array<std::string_view, 5> kSystemParents = {"var", "private", "Library", "home", "Users"};
// Trees that hold nothing an application may remove but its bundle.
constexpr std::array<std::string_view, 14> kSystemTrees = {
    "bin", "boot", "dev", "etc", "lib", "lib32", "lib64", "libx32", "proc", "run", "sbin", "sys", "usr", "System",
};

bool contains(auto const& list, std::string_view name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Whether `path` is `ancestor` itself or lies inside it, compared by component.
bool isWithin(fs::path const& path, fs::path const& ancestor)
{
    auto [end, _] = std::mismatch(ancestor.begin(), ancestor.end(), path.begin(), path.end());
    return end == ancestor.end();
}

// Canonical where it exists, without a trailing separator.
fs::path comparableFolder(fs::path const& path)
{
    std::error_code ec;
    auto folder = fs::weakly_canonical(path, ec);
    if (ec)
        folder = path;
    folder = folder.lexically_normal();
    if (!folder.has_filename() && folder != folder.root_path())
        folder = folder.parent_path();
    return folder;
}

std::vector<fs::path> homeFolders()
{
    std::vector<fs::path> homes;
    if (const char* home = std::getenv("HOME"); home && *home)
        homes.push_back(comparableFolder(home));
    ::setpwent();
    while (const passwd* entry = ::getpwent())
        if (entry->pw_dir && *entry->pw_dir)
            homes.push_back(comparableFolder(entry->pw_dir));
    ::endpwent();
    return homes;
}

// The rules that do not depend on the machine's users, for a path seen from
// the machine's root.
bool isSystemLocation(fs::path const& path)
{
    std::vector<std::string> parts;
    for (auto const& part : path.relative_path())
        parts.push_back(part.string());
    if (parts.size() < 2)
        return true;
    if (parts.size() == 2 && contains(kSystemParents, parts[0]))
        return true;
    return contains(kSystemTrees, parts[0]) && path.extension() != ".app";
}

} // namespace

bool isSafeToRemoveApplicationFolder(fs::path const& folder)
{
    if (!folder.is_absolute() || isSystemLocation(folder))
        return false;

    const auto root = osapi::systemRoot();
    if (!root.empty()) {
        const auto canonicalRoot = comparableFolder(root);
        if (isWithin(canonicalRoot, folder))
            return false;
        if (isWithin(folder, canonicalRoot) && isSystemLocation("/" / folder.lexically_relative(canonicalRoot)))
            return false;
    }

    // A folder right inside a home folder (Downloads, Desktop, Documents) is
    // the user's own, even when a bare executable was started from it; only
    // a bundle may be removed from there.
    const bool userFolder = folder.extension() != ".app";
    const auto homes = homeFolders();
    return std::none_of(homes.begin(), homes.end(), [&](fs::path const& home) {
        return isWithin(home, folder) || (userFolder && folder.parent_path() == home);
    });
}

void cleanUpApplicationFiles(const common::IParams& params, osapi::IMainBundle const& bundle)
{
    FmtLogger logger("cleanUpApplicationFiles");
    if (params.tryGetValueAs<bool>("NoDel").value_or(false)) {
        logger.info("Keeping the application files (NoDel)");
        return;
    }

    std::error_code ec;
    const auto folder = fs::canonical(bundle.bundlePath(), ec);
    if (ec) {
        logger.error("delete directory error: {}: {}", bundle.bundlePath().string(), fmt_ec{ec});
        return;
    }
    if (!isSafeToRemoveApplicationFolder(folder)) {
        logger.error("delete directory error: refusing to remove {}", folder.string());
        return;
    }
    logger.info("Removing {}", folder.string());
    fs::remove_all(folder, ec);
    if (ec)
        logger.error("delete directory error: {}: {}", folder.string(), fmt_ec{ec});
}

void cleanUpApplicationFiles(const common::IParams& params)
{
    cleanUpApplicationFiles(params, osapi::mainBundle());
}

} // namespace common::util
