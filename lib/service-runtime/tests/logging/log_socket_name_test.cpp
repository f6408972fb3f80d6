// The log socket's name, which the logger process and its clients share.
#include <gtest/gtest.h>

#include "common/logging/ilogger.h"
#include "fixtures/temp_dir.h"
#include "json_events_fixture.h"
#include "logcapture/log_capture.h"
#include "map_layer.h"
#include "service-runtime/logging/log_socket_name.h"

using common::FmtLogger;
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
        // A child started in the bundle's executable folder, or anywhere in the bundle.
        {{{"ApplicationType", "4"}}, "/opt/Example/Helmora.app/Contents/MacOS", tmp + "/Helmora_Example"},
        {{{"ApplicationType", "4"}}, "/opt/Example/Helmora.app", tmp + "/Helmora_Example"},
        {{{"ApplicationType", "4"}}, "/opt/Example/Helmora.app/Contents/Resources/appdata", tmp + "/Helmora_Example"},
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

// The log manager of a service role reaches the logger process through the
// socket named here.
TEST_F(JsonEventsTest, CreatingTheEngineNamesTheSocketTakesTheSessionAndKeepsTheFirstEngine)
{
    fixtures::ScopedEnv root{"HELMORA_ROOT", dir.path().string()};
    FmtLogger("Early").info("before");
    MapLayer params(IParams::AccessLevel::ReadWrite, {{"InstallationId", "inst-7"}, {"SessionId", "123"}});
    std::vector<std::string> names;
    auto makeEngine = [&](std::string const& name) {
        names.push_back(name);
        return engine;
    };
    common::createLocalSocketMessageEngine(*manager, params, makeEngine);

    const auto socketName = (dir / "var/tmp/inst-7").string();
    EXPECT_EQ(names, std::vector<std::string>{socketName});
    EXPECT_EQ(manager->getSessionId(), "123");
    auto sent = events();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(member(sent[0], "message"), "before");
    EXPECT_EQ(member(sent[1], "message"), "LocalSocket name to connect: " + socketName);
    EXPECT_EQ(member(sent[1], "facility"), "Attended");
    EXPECT_EQ(member(sent[1], "sessionId"), "123");

    // A second call takes the new session id and keeps the engine.
    params.setValue("SessionId", "456", false);
    common::createLocalSocketMessageEngine(*manager, params, makeEngine);
    EXPECT_EQ(names.size(), 1u);
    EXPECT_EQ(manager->getSessionId(), "456");
    EXPECT_EQ(events().size(), 3u);
}
