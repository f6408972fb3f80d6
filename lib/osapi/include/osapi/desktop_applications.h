#pragma once
// The applications installed for the user's desktop, the programs started
// when the user logs in, and the web browsers.
//
// The Linux source follows the freedesktop.org conventions:
//  - Applications are the desktop entries ("*.desktop" files, subfolders
//    included) of type "Application" in the "applications" folder of the
//    user's data folder and then of each system data folder. An entry found
//    earlier hides one of the same desktop file id (its path below
//    "applications" with "/" turned into "-") found later. Entries marked
//    Hidden or NoDisplay are not listed. The name is the entry's "Name".
//  - Startup items are the desktop entries in the "autostart" folder of the
//    user's configuration folder and then of each system configuration
//    folder; an earlier file hides a later one of the same file name, and an
//    entry marked Hidden is not listed (this is how a user switches off a
//    system-wide item). Name and description are "Name" and "Comment".
//  - Web browsers are the listed applications whose "MimeType" names
//    "x-scheme-handler/http". The default one is the first installed
//    application named for "x-scheme-handler/http" in the "Default
//    Applications" and then the "Added Associations" groups of the
//    "mimeapps.list" files, looked for in the user's configuration folder, the
//    system configuration folders, the user's "applications" folder and the
//    system "applications" folders, in that order.
// Desktop entries carry no version of the program they start.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace osapi {

// The folders the desktop conventions name.
struct DesktopFolders {
    std::filesystem::path dataHome;                // $XDG_DATA_HOME, else ~/.local/share
    std::vector<std::filesystem::path> dataDirs;   // $XDG_DATA_DIRS, else /usr/local/share and /usr/share
    std::filesystem::path configHome;              // $XDG_CONFIG_HOME, else ~/.config
    std::vector<std::filesystem::path> configDirs; // $XDG_CONFIG_DIRS, else /etc/xdg

    // From the environment of this process; "~" is $HOME, else the home
    // folder of this process's user. Relative paths in the variables are
    // ignored, as the conventions ask.
    static DesktopFolders fromEnvironment();
};

struct DesktopApplication {
    std::string id;              // desktop file id, "org.example.Editor.desktop"
    std::string name;            // UTF-8; may be empty
    std::filesystem::path entry; // the desktop entry file
};

struct StartupItem {
    std::string name;
    std::string description;
    std::filesystem::path entry;
};

class IDesktopApplications {
public:
    virtual ~IDesktopApplications() = default;

    // Sorted by desktop file id.
    virtual std::vector<DesktopApplication> installedApplications() const = 0;
    // Sorted by file name.
    virtual std::vector<StartupItem> startupItems() const = 0;
    // Sorted by desktop file id.
    virtual std::vector<DesktopApplication> webBrowsers() const = 0;
    virtual std::optional<DesktopApplication> defaultWebBrowser() const = 0;
};

// The folders of this process's environment, taken afresh at each call.
IDesktopApplications const& systemDesktopApplications();
// The folders given.
std::unique_ptr<IDesktopApplications> createDesktopApplications(DesktopFolders folders);

} // namespace osapi
