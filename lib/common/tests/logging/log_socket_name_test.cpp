// The log socket's name, which the logger process and its clients share.
#include <gtest/gtest.h>

#include "../params/map_layer.h"
#include "common/logging/log_socket_name.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"

using common::IParams;

TEST(LogSocketName, FollowsTheRoleTheFolderAndTheInstallation)
{
    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    const auto tmp = root.path().string() + "/var/tmp";
    struct Case {
        std::map<std::string, std::string> params;
        const char* workingFolder;
        std::string name;
    };
    const Case cases[] = {
        // The agent and its children name the socket after the folder that
        // holds the program, whether they run there or in its "appdata".
        {{{"ApplicationType", "4"}, {"InstallationId", "ignored"}}, "/opt/Example", tmp + "/Helmora_Example"},
        {{{"ApplicationType", "4"}}, "/opt/Example/appdata", tmp + "/Helmora_Example"},
        {{{"ApplicationType", "4"}}, "/opt/Example/appdata/", tmp + "/Helmora_Example"},
        // Every other role by its installation, wherever it runs.
        {{{"ApplicationType", "2"}, {"InstallationId", "inst-7"}}, "/opt/Example", tmp + "/inst-7"},
        {{{"InstallationId", "inst-7"}}, "/home/u/appdata", tmp + "/inst-7"},
        {{{"ApplicationType", "x4"}, {"InstallationId", "inst-7"}}, "/opt/Example", tmp + "/inst-7"},
        // Without an installation, the folder itself.
        {{}, "/opt/Example", tmp},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.workingFolder);
        MapLayer params(IParams::AccessLevel::ReadOnly, c.params);
        EXPECT_EQ(common::logSocketName(params, c.workingFolder), c.name);
    }
}

TEST(LogSocketName, AnInstallationIdThatIsNoPlainNameStaysOutOfThePath)
{
    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::LogCapture log;
    for (const char* id : {"../../etc/evil", "a/b", "x y"}) {
        SCOPED_TRACE(id);
        MapLayer params(IParams::AccessLevel::ReadOnly, {{"InstallationId", id}});
        EXPECT_EQ(common::logSocketName(params, "/opt/Example"), root.path().string() + "/var/tmp");
        EXPECT_TRUE(log.has("LogSocket", "error", "InstallationId is not usable in a socket name"));
    }
}
