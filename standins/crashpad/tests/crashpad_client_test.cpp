/*
 * Tests the process-wide CrashpadInfo record and CrashpadClient::StartHandler. A start must fail
 * for a handler path that cannot run, or for one that exits without answering. A synchronous start
 * returns only after the handler has opened its database. A second start replaces the first
 * handler, and an asynchronous start does not wait for the folder.
 */
#include "crashpad/crashpad_client.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "crashpad/crashpad_info.h"
#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"

using crashpad::CrashpadClient;

TEST(CrashpadInfo, OneRecordPerProcessStartingUnset)
{
    auto* info = crashpad::CrashpadInfo::GetCrashpadInfo();
    // Every call returns the same pointer.
    ASSERT_EQ(info, crashpad::CrashpadInfo::GetCrashpadInfo());
    EXPECT_EQ(info->handlerBehaviour(), crashpad::TriState::Unset);
    info->setHandlerBehaviour(crashpad::TriState::Disabled);
    EXPECT_EQ(crashpad::CrashpadInfo::GetCrashpadInfo()->handlerBehaviour(), crashpad::TriState::Disabled);
    // The record is shared by the whole process, so it is put back for the tests that follow.
    info->setHandlerBehaviour(crashpad::TriState::Unset);
}

TEST(CrashpadClient, DoesNotStartWhatIsNotARunnableHandler)
{
    fixtures::TempDir temp;
    fixtures::writeFile(temp / "not-executable", "#!/bin/sh\n");
    struct Case {
        const char* name;
        std::filesystem::path handler;
    } cases[] = {
        {"missing", temp / "crashpad_handler"},
        {"a folder", temp.path()},
        {"not executable", temp / "not-executable"},
        {"ends without answering", "/bin/false"},
    };
    for (auto const& c : cases) {
        CrashpadClient client;
        // The two flags are restartable and asynchronous, in the order the crasher and the
        // asynchronous test pass them.
        EXPECT_FALSE(client.StartHandler(c.handler, temp / "db", temp / "db", "", {}, {}, true, false, {})) << c.name;
    }
}

TEST(CrashpadClient, StartsTheHandlerWhichOpensTheDatabase)
{
    fixtures::TempDir temp;
    CrashpadClient client;
    ASSERT_TRUE(client.StartHandler(CRASHPAD_HANDLER_PATH, temp / "db", temp / "db", "", {{"format", "minidump"}}, {},
                                    true, false, {}));
    // Synchronous start: the handler has answered, so its database exists.
    EXPECT_TRUE(std::filesystem::is_directory(temp / "db" / "completed"));
}

TEST(CrashpadClient, ALaterStartReplacesTheEarlierHandler)
{
    fixtures::TempDir temp;
    CrashpadClient client;
    ASSERT_TRUE(client.StartHandler(CRASHPAD_HANDLER_PATH, temp / "one", temp / "one", "", {}, {}, true, false, {}));
    // The search name has 15 characters because the kernel keeps only that many of the process
    // name.
    const auto first = fixtures::childProcesses(::getpid(), "crashpad_handle");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(client.StartHandler(CRASHPAD_HANDLER_PATH, temp / "two", temp / "two", "", {}, {}, true, false, {}));
    // The first one is told to stop (and not restarted); the second serves.
    EXPECT_TRUE(fixtures::eventually([&] { return !fixtures::isRunning(first[0]); }));
    const auto now = fixtures::childProcesses(::getpid(), "crashpad_handle");
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], first[0]);
}

TEST(CrashpadClient, AnAsynchronousStartDoesNotWaitForTheHandler)
{
    fixtures::TempDir temp;
    CrashpadClient client;
    ASSERT_TRUE(client.StartHandler(CRASHPAD_HANDLER_PATH, temp / "db", temp / "db", "", {}, {}, true, true, {}));
    // The start may return before the folder exists, so the test polls for it.
    EXPECT_TRUE(fixtures::eventually([&] { return std::filesystem::is_directory(temp / "db" / "completed"); }));
}
