/*
 * Tests desktop-entry discovery against a fake filesystem root that the fixture fills with user
 * and system data folders, autostart folders and, later, mimeapps.list files. foldersUnder points
 * createDesktopApplications at that tree. The tests check the listed ids, names and paths, the web
 * browsers, the surviving startup items, and how the default browser is picked from associations.
 * The last test checks how DesktopFolders is filled from the XDG variables, with defaults for
 * missing, empty or relative values.
 */
#include "osapi/desktop_applications.h"

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace {

// Puts the keys in the [Desktop Entry] group after a comment line, and adds an action group whose
// Name must never be picked up, so only the main group may be read.
std::string entry(std::string const& keys)
{
    return "# written by hand\n[Desktop Entry]\n" + keys + "\n[Desktop Action new]\nName=Not this one\n";
}

// Field order is data home, data dirs, config home, config dirs; within each, earlier folders take
// precedence over later ones.
osapi::DesktopFolders foldersUnder(std::filesystem::path const& root)
{
    return {root / "home/alice/.local/share", {root / "usr/local/share", root / "usr/share"},
            root / "home/alice/.config", {root / "etc/xdg"}};
}

class DesktopApplications : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each file probes one rule. Editor and hidden.desktop exist in both the user and system
        // folders, so the user's copy decides. helper is NoDisplay, link is not an Application,
        // and konsole sits in a subfolder. escaped uses \s and \\, broken has no group, and
        // notes.txt lacks the .desktop suffix.
        fixtures::writeTree(root.path(), {
            {"home/alice/.local/share/applications/org.example.Editor.desktop",
             entry("Type=Application\nName=My Editor\nExec=editor")},
            {"home/alice/.local/share/applications/hidden.desktop", entry("Type=Application\nHidden=true")},
            {"usr/share/applications/firefox-esr.desktop",
             entry("Type=Application\nName=Firefox ESR\nName[de]=Firefox\n"
                   "MimeType=text/html;x-scheme-handler/http;x-scheme-handler/https;")},
            {"usr/share/applications/chromium.desktop", entry("Type=Application\nName=\nMimeType=x-scheme-handler/http;")},
            {"usr/share/applications/org.example.Editor.desktop", entry("Type=Application\nName=Editor")},
            {"usr/share/applications/hidden.desktop", entry("Type=Application\nName=Hidden App")},
            {"usr/share/applications/helper.desktop",
             entry("Type=Application\nName=Helper\nNoDisplay=true\nMimeType=x-scheme-handler/http;")},
            {"usr/share/applications/link.desktop", entry("Type=Link\nName=Web Site\nURL=https://example.org")},
            {"usr/share/applications/kde4/konsole.desktop", entry("Type=Application\nName = Konsole ")},
            {"usr/share/applications/escaped.desktop", entry("Type=Application\nName=A\\sB\\\\C")},
            {"usr/share/applications/broken.desktop", "Name=No group\n"},
            {"usr/share/applications/notes.txt", entry("Type=Application\nName=Not an entry")},
            {"home/alice/.config/autostart/tracker.desktop", entry("Type=Application\nHidden=true")},
            {"home/alice/.config/autostart/mine.desktop", entry("Type=Application\nName=Mine\nComment=Starts mine")},
            {"etc/xdg/autostart/tracker.desktop", entry("Type=Application\nName=Tracker")},
            {"etc/xdg/autostart/polkit.desktop",
             entry("Type=Application\nName=Polkit Agent\nComment=Authentication\\nagent")},
        });
    }

    fixtures::TempDir root;
};

} // namespace

TEST_F(DesktopApplications, ListsTheEntriesTheUserWouldSeeEarlierFoldersFirst)
{
    const auto applications = osapi::createDesktopApplications(foldersUnder(root.path()));
    std::vector<std::tuple<std::string, std::string, std::filesystem::path>> listed;
    for (auto const& application : applications->installedApplications())
        listed.emplace_back(application.id, application.name, application.entry);
    const std::vector<std::tuple<std::string, std::string, std::filesystem::path>> expected = {
        {"chromium.desktop", "", root / "usr/share/applications/chromium.desktop"},
        {"escaped.desktop", "A B\\C", root / "usr/share/applications/escaped.desktop"},
        {"firefox-esr.desktop", "Firefox ESR", root / "usr/share/applications/firefox-esr.desktop"},
        {"kde4-konsole.desktop", "Konsole", root / "usr/share/applications/kde4/konsole.desktop"},
        {"org.example.Editor.desktop", "My Editor", root / "home/alice/.local/share/applications/org.example.Editor.desktop"},
    };
    EXPECT_EQ(listed, expected);

    std::vector<std::string> browsers;
    for (auto const& browser : applications->webBrowsers())
        browsers.push_back(browser.id);
    // A browser here is a listed entry declaring x-scheme-handler/http. helper declares it too but
    // is NoDisplay, so it is left out.
    EXPECT_EQ(browsers, (std::vector<std::string>{"chromium.desktop", "firefox-esr.desktop"}));
}

TEST_F(DesktopApplications, ListsTheStartupItemsTheUserHasNotSwitchedOff)
{
    std::vector<std::tuple<std::string, std::string, std::filesystem::path>> listed;
    // The user's tracker.desktop with Hidden=true switches off the /etc/xdg one of the same name.
    // The \n in polkit's Comment becomes a real newline.
    for (auto const& item : osapi::createDesktopApplications(foldersUnder(root.path()))->startupItems())
        listed.emplace_back(item.name, item.description, item.entry);
    const std::vector<std::tuple<std::string, std::string, std::filesystem::path>> expected = {
        {"Mine", "Starts mine", root / "home/alice/.config/autostart/mine.desktop"},
        {"Polkit Agent", "Authentication\nagent", root / "etc/xdg/autostart/polkit.desktop"},
    };
    EXPECT_EQ(listed, expected);
}

TEST_F(DesktopApplications, TheDefaultBrowserIsTheFirstInstalledOneTheAssociationsName)
{
    const auto applications = osapi::createDesktopApplications(foldersUnder(root.path()));
    // Two browsers are installed, but without any mimeapps.list none counts as the default.
    EXPECT_FALSE(applications->defaultWebBrowser()) << "no associations";

    // Written after the object was created, yet the next call sees it, so associations are read on
    // each call. helper comes first but is not a listed browser, so firefox-esr wins.
    fixtures::writeTree(root.path(), {{"usr/share/applications/mimeapps.list",
                                       "[Added Associations]\nx-scheme-handler/http=helper.desktop;firefox-esr.desktop;\n"}});
    ASSERT_TRUE(applications->defaultWebBrowser());
    EXPECT_EQ(applications->defaultWebBrowser()->id, "firefox-esr.desktop");

    // The user's config file takes precedence over the data-folder one. Here the http handler list
    // decides, not text/html, and the uninstalled missing.desktop is skipped in favour of
    // chromium.
    fixtures::writeTree(root.path(), {{"home/alice/.config/mimeapps.list",
                                       "[Default Applications]\ntext/html=firefox-esr.desktop\n"
                                       "x-scheme-handler/http=missing.desktop;chromium.desktop;\n"}});
    ASSERT_TRUE(applications->defaultWebBrowser());
    EXPECT_EQ(applications->defaultWebBrowser()->id, "chromium.desktop");
    EXPECT_EQ(applications->defaultWebBrowser()->entry, root / "usr/share/applications/chromium.desktop");
}

TEST(DesktopFolders, ComeFromTheEnvironmentWithTheConventionsDefaults)
{
    {
        // HOME is set and XDG_DATA_HOME unset, XDG_DATA_DIRS empty and XDG_CONFIG_HOME relative.
        // All three fall back to their defaults: two under HOME, and the standard data folders.
        fixtures::ScopedEnv home("HOME", "/home/bob");
        fixtures::ScopedEnv dataHome("XDG_DATA_HOME", std::nullopt);
        fixtures::ScopedEnv dataDirs("XDG_DATA_DIRS", "");
        fixtures::ScopedEnv configHome("XDG_CONFIG_HOME", "relative/ignored");
        fixtures::ScopedEnv configDirs("XDG_CONFIG_DIRS", std::nullopt);
        const auto folders = osapi::DesktopFolders::fromEnvironment();
        EXPECT_EQ(folders.dataHome, "/home/bob/.local/share");
        EXPECT_EQ(folders.dataDirs, (std::vector<std::filesystem::path>{"/usr/local/share", "/usr/share"}));
        EXPECT_EQ(folders.configHome, "/home/bob/.config");
        EXPECT_EQ(folders.configDirs, (std::vector<std::filesystem::path>{"/etc/xdg"}));
    }
    {
        fixtures::ScopedEnv dataHome("XDG_DATA_HOME", "/data");
        // Relative and empty items in a colon list are dropped: "/a:relative:/b:" yields /a and
        // /b.
        fixtures::ScopedEnv dataDirs("XDG_DATA_DIRS", "/a:relative:/b:");
        fixtures::ScopedEnv configHome("XDG_CONFIG_HOME", "/config");
        fixtures::ScopedEnv configDirs("XDG_CONFIG_DIRS", "/c");
        const auto folders = osapi::DesktopFolders::fromEnvironment();
        EXPECT_EQ(folders.dataHome, "/data");
        EXPECT_EQ(folders.dataDirs, (std::vector<std::filesystem::path>{"/a", "/b"}));
        EXPECT_EQ(folders.configHome, "/config");
        EXPECT_EQ(folders.configDirs, (std::vector<std::filesystem::path>{"/c"}));
    }
}
