/*
 * Lists desktop applications, autostart items and web browsers from freedesktop ".desktop" files
 * under the XDG data and config folders. The folders are either fixed at construction or read from
 * the environment on each call, and each query rescans the files. Earlier folders take precedence
 * over later ones for the same file id or autostart name. iniGroups parses each file into keyed
 * groups that scan and startupItems read, and defaultWebBrowser resolves the http scheme handler
 * through the mimeapps.list files in XDG order.
 */
#include "osapi/desktop_applications.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

#include "osapi/user_database.h"
#include "system_text.h"

namespace osapi {

namespace {

namespace fs = std::filesystem;

using Group = std::map<std::string, std::string>;

// The groups of an ini-style file ("[Desktop Entry]", "key=value"); comments
// and blank lines are skipped, and of repeated keys the first counts.
std::map<std::string, Group> iniGroups(fs::path const& file)
{
    std::map<std::string, Group> groups;
    const auto text = readSystemText(file);
    if (!text)
        return groups;
    std::istringstream lines(*text);
    std::string line;
    Group* group = nullptr;
    while (std::getline(lines, line)) {
        const auto content = trimmed(line);
        if (content.empty() || content.front() == '#')
            continue;
        // A header such as "[Desktop Entry]" starts or reopens a group, and lines before any
        // header are ignored.
        if (content.front() == '[' && content.back() == ']') {
            group = &groups[content.substr(1, content.size() - 2)];
            continue;
        }
        const auto equals = content.find('=');
        if (!group || equals == std::string::npos)
            continue;
        // emplace keeps the first of repeated keys; both sides are trimmed, so "Name = Foo" maps
        // Name to "Foo".
        group->emplace(trimmed(std::string_view(content).substr(0, equals)),
                       trimmed(std::string_view(content).substr(equals + 1)));
    }
    return groups;
}

// A string value with its escapes (\s \n \t \r \\) undone.
std::string unescaped(std::string const& value)
{
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's': text += ' '; break;
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        // Any other escaped character is kept without its backslash, e.g. "\\" gives "\" and "\;"
        // gives ";".
        default: text += value[i]; break;
        }
    }
    return text;
}

std::string valueOf(Group const& group, std::string const& key)
{
    const auto found = group.find(key);
    return found == group.end() ? std::string() : found->second;
}

// The items of a list value ("a;b;c;"), empty ones left out.
std::vector<std::string> listOf(std::string const& value)
{
    std::vector<std::string> items;
    std::istringstream stream(value);
    std::string item;
    // For example, "a;;b;" gives "a" and "b".
    while (std::getline(stream, item, ';'))
        if (!item.empty())
            items.push_back(item);
    return items;
}

// The "*.desktop" files under `folder`, with their paths below it, sorted.
std::vector<fs::path> desktopFilesUnder(fs::path const& folder)
{
    std::vector<fs::path> files;
    std::error_code error;
    // The walk stops at the first error, so a folder that is missing or unreadable yields what was
    // found so far, often nothing.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        // is_regular_file follows symbolic links, so a link to a desktop file counts.
        if (it->path().extension() == ".desktop" && it->is_regular_file(typeError))
            files.push_back(it->path().lexically_relative(folder));
    }
    // Sorting the relative paths makes the scan order, and thus which duplicate comes first,
    // independent of directory order.
    std::sort(files.begin(), files.end());
    return files;
}

// The MIME type of http links, looked up both in MimeType lists and in mimeapps.list entries.
constexpr const char* kWebPages = "x-scheme-handler/http";

class LinuxDesktopApplications final : public IDesktopApplications {
public:
    // nullopt: the environment's folders at each call.
    explicit LinuxDesktopApplications(std::optional<DesktopFolders> folders) : folders_(std::move(folders)) {}

    std::vector<DesktopApplication> installedApplications() const override
    {
        std::vector<DesktopApplication> applications;
        // scan returns a map keyed by id, so the result is ordered by desktop file id.
        for (auto& [id, application] : scan(folders()))
            if (application.listed)
                applications.push_back(std::move(application.application));
        return applications;
    }

    std::vector<StartupItem> startupItems() const override
    {
        const auto where = folders();
        std::vector<fs::path> folders{where.configHome / "autostart"};
        for (auto const& folder : where.configDirs)
            folders.push_back(folder / "autostart");
        std::map<std::string, std::optional<StartupItem>> items; // a hidden item stays as nullopt
        for (auto const& folder : folders) {
            for (auto const& file : desktopFilesUnder(folder)) {
                // Only files directly in an autostart folder count, and the first folder holding a
                // given name decides it.
                if (file.has_parent_path() || items.count(file.string()))
                    continue;
                const auto groups = iniGroups(folder / file);
                const auto entry = groups.find("Desktop Entry");
                // A hidden item is recorded as nullopt so that a file with the same name in a
                // later folder can't bring it back.
                if (entry == groups.end() || valueOf(entry->second, "Hidden") == "true") {
                    items.emplace(file.string(), std::nullopt);
                    continue;
                }
                items.emplace(file.string(), StartupItem{unescaped(valueOf(entry->second, "Name")),
                                                         unescaped(valueOf(entry->second, "Comment")), folder / file});
            }
        }
        std::vector<StartupItem> listed;
        // The map orders the listed items by file name.
        for (auto& [name, item] : items)
            if (item)
                listed.push_back(std::move(*item));
        return listed;
    }

    std::vector<DesktopApplication> webBrowsers() const override
    {
        std::vector<DesktopApplication> browsers;
        for (auto& [id, application] : scan(folders()))
            if (application.listed && application.opensWebPages)
                browsers.push_back(std::move(application.application));
        return browsers;
    }

    std::optional<DesktopApplication> defaultWebBrowser() const override
    {
        const auto where = folders();
        auto applications = scan(where);
        // Lists are tried in the order config home, config dirs, data home, data dirs; every
        // list's Default Applications group is searched before any Added Associations group.
        std::vector<fs::path> lists{where.configHome / "mimeapps.list"};
        for (auto const& folder : where.configDirs)
            lists.push_back(folder / "mimeapps.list");
        lists.push_back(where.dataHome / "applications/mimeapps.list");
        for (auto const& folder : where.dataDirs)
            lists.push_back(folder / "applications/mimeapps.list");

        std::vector<std::map<std::string, Group>> parsed;
        for (auto const& list : lists)
            parsed.push_back(iniGroups(list));
        for (const char* group : {"Default Applications", "Added Associations"}) {
            for (auto const& groups : parsed) {
                const auto found = groups.find(group);
                if (found == groups.end())
                    continue;
                for (auto const& id : listOf(valueOf(found->second, kWebPages))) {
                    const auto application = applications.find(id);
                    // The first id that is installed and listed wins, e.g. with
                    // "a.desktop;b.desktop" and no a.desktop found, b.desktop is returned.
                    if (application != applications.end() && application->second.listed)
                        return std::move(application->second.application);
                }
            }
        }
        return std::nullopt;
    }

private:
    // What scan learns of one desktop file: the application record plus the flags the queries
    // filter on.
    struct Scanned {
        DesktopApplication application;
        bool listed = false; // an application that is neither hidden nor kept out of menus
        bool opensWebPages = false;
    };

    // Every desktop file id, the first found of each.
    static std::map<std::string, Scanned> scan(DesktopFolders const& where)
    {
        std::vector<fs::path> folders{where.dataHome / "applications"};
        for (auto const& folder : where.dataDirs)
            folders.push_back(folder / "applications");
        std::map<std::string, Scanned> found;
        for (auto const& folder : folders) {
            for (auto const& file : desktopFilesUnder(folder)) {
                std::string id = file.string();
                // A desktop file id joins the path below "applications" with dashes, e.g.
                // "kde/foo.desktop" becomes "kde-foo.desktop".
                std::replace(id.begin(), id.end(), '/', '-');
                // The first folder holding an id wins, even when its file later proves unusable.
                if (found.count(id))
                    continue;
                Scanned& scanned = found[id];
                scanned.application.id = id;
                scanned.application.entry = folder / file;
                const auto groups = iniGroups(folder / file);
                const auto entry = groups.find("Desktop Entry");
                // A file without a "Desktop Entry" group stays as an unlisted entry and still
                // blocks the same id in later folders.
                if (entry == groups.end())
                    continue;
                Group const& keys = entry->second;
                scanned.application.name = unescaped(valueOf(keys, "Name"));
                scanned.listed = valueOf(keys, "Type") == "Application" && valueOf(keys, "Hidden") != "true"
                                 && valueOf(keys, "NoDisplay") != "true";
                const auto types = listOf(valueOf(keys, "MimeType"));
                scanned.opensWebPages = std::find(types.begin(), types.end(), kWebPages) != types.end();
            }
        }
        return found;
    }

    // With no fixed folders, the environment is read again on every call.
    DesktopFolders folders() const { return folders_ ? *folders_ : DesktopFolders::fromEnvironment(); }

    std::optional<DesktopFolders> folders_;
};

// The absolute folders of a colon-separated variable; `fallback` when there
// are none.
std::vector<fs::path> foldersFrom(const char* variable, std::vector<fs::path> fallback)
{
    std::vector<fs::path> folders;
    if (const char* value = std::getenv(variable)) {
        std::istringstream stream(value);
        std::string folder;
        while (std::getline(stream, folder, ':'))
            if (fs::path(folder).is_absolute())
                folders.emplace_back(folder);
    }
    // Relative entries are dropped, e.g. "relative:/opt/share" gives only /opt/share; an unset
    // variable, or one with no absolute entries, yields `fallback`.
    return folders.empty() ? fallback : folders;
}

} // namespace

// HOME wins over the account entry; with neither, home stays empty and the fallbacks become
// relative paths such as ".local/share".
DesktopFolders DesktopFolders::fromEnvironment()
{
    fs::path home;
    if (const char* variable = std::getenv("HOME"); variable && *variable)
        home = variable;
    else if (const auto user = lookupUser(::geteuid()))
        home = user->home;
    // front() is valid because the fallback is never empty; of a home variable holding several
    // folders only the first is used.
    return {
        foldersFrom("XDG_DATA_HOME", {home / ".local/share"}).front(),
        foldersFrom("XDG_DATA_DIRS", {"/usr/local/share", "/usr/share"}),
        foldersFrom("XDG_CONFIG_HOME", {home / ".config"}).front(),
        foldersFrom("XDG_CONFIG_DIRS", {"/etc/xdg"}),
    };
}

// One shared instance, reading the environment's folders on each call.
IDesktopApplications const& systemDesktopApplications()
{
    static const LinuxDesktopApplications applications(std::nullopt);
    return applications;
}

// Uses the given folders on every call instead of the environment.
std::unique_ptr<IDesktopApplications> createDesktopApplications(DesktopFolders folders)
{
    return std::make_unique<LinuxDesktopApplications>(std::move(folders));
}

} // namespace osapi
