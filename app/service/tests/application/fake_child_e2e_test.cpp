// The stand-in for the service's child processes: one destroyed while it
// waits to connect again goes quietly, its retry never reaching the endpoint
// that is gone.
#include <filesystem>

#include <gtest/gtest.h>

#include "attended_program.h"
#include "network_client_test.h"

namespace {

using namespace std::chrono_literals;

class FakeChildTest : public NetworkClientTest {};

TEST_F(FakeChildTest, DestroyedWhileARetryWaitsItGoesQuietly)
{
    std::filesystem::create_directories(root / "var/tmp");
    // No service listens: every try fails and the next one is queued.
    auto child = std::make_unique<servicetest::FakeChild>(*platform, *scheduler, common::ApplicationType::AttendedUi,
                                                          "inst-1");
    // A second failure shows the retries run; the next one is queued once the
    // failure has been heard, a moment later.
    ASSERT_TRUE(runUntil([&] { return log.count("IpcController.AttendedUi", "info", "Couldn't connect") >= 2; }));
    runFor(50ms);
    auto const tries = log.count("IpcController.AttendedUi", "info", "Connecting to Attended");
    child.reset();
    runFor(500ms);
    EXPECT_EQ(log.count("IpcController.AttendedUi", "info", "Connecting to Attended"), tries)
        << "no retry ran after the child was gone";
}

} // namespace
