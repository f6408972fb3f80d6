// The system-information poller against the session controller: the full
// report once at a start request, then the four figures at every interval;
// stopping lets the waiting pass run once more; the session's disconnecting
// stops it. The samplers give fixed figures; the report comes from a machine
// that is a folder tree.

#include "service/poller/system_info.h"

#include <protocol/schema/backend_channel_generated.h>

#include "fixtures/temp_dir.h"
#include "machine_tree.h"
#include "osapi/running_applications.h"
#include "session_controller_reading_test_support.h"
#include "systeminfo/network_usage.h"
#include "systeminfo/process_metrics.h"
#include "systeminfo/processor_usage.h"
#include "systeminfo/system_information.h"

namespace corvale::service::testing_support {
namespace {

class NoRunningApplications final : public osapi::IRunningApplications {
public:
    // The machine tree is given a running-applications source that lists no client windows.
    std::vector<osapi::ClientWindow> clientWindows() const override { return {}; }
};

struct FixedProcessorUsage final : platform::ProcessorUsage {
    // The 0.25 sampled here is sent as "usage":25.0, so the figure is scaled by 100 on its way
    // into the message.
    double Poll() override { return 0.25; }
    platform::DetailedProcessorUsage getDetailedProcessorUsage() override { return {}; }
};
struct FixedProcessMetrics final : platform::ProcessMetrics {
    // One process, named editor with pid 42; the second message of a pass is expected to carry
    // both values.
    std::vector<platform::ProcessPerformanceInfo> Poll() override
    {
        platform::ProcessPerformanceInfo editor;
        editor.name = "editor";
        editor.pid = 42;
        return {editor};
    }
};
struct FixedNetworkUsage final : platform::NetworkUsage {
    // The first value is sent as bytesSentPerSecond and the second as bytesReceivedPerSecond.
    platform::TrafficInfo Poll() override { return {2048, 512}; }
};

class SystemInfoPolling : public SessionControllerReadingFixture {
protected:
    SystemInfoPolling()
    {
        // The tree's meminfo values are in kB; the memory message reports them in bytes.
        fixtures::writeTree(root.path(), {
            {"etc/os-release", "PRETTY_NAME=\"Tree Linux 1.0\"\nVERSION_ID=1.0\n"},
            {"proc/meminfo", "MemTotal: 1000 kB\nMemFree: 100 kB\nMemAvailable: 600 kB\nSwapTotal: 200 kB\n"
                             "SwapFree: 50 kB\n"},
        });
    }
    ~SystemInfoPolling() override
    {
        // The poller was created over *controller, so it is released first and never outlives the
        // controller.
        poller.reset();
        controller.reset();
    }

    // A picked-up session and the poller following it.
    void start()
    {
        pickedUp();
        // The poller runs its passes on a task queue named "SystemInfo" taken from the fixture's
        // scheduler.
        poller = ISystemInfo::Create(*controller, scheduler->getTaskQueue("SystemInfo"), samplers());
    }

    common::SystemInfoSamplers samplers()
    {
        return {
            [this](std::unique_ptr<common::ILogger> logger) {
                // The factories come in this order: system information, which reads the machine
                // tree and yields both the full report and the memory figures, then processor,
                // processes and network. Only the first is given a logger.
                return std::make_unique<platform::SystemInformation>(std::move(logger), machine.sources());
            },
            [] { return std::make_unique<FixedProcessorUsage>(); },
            [] { return std::make_unique<FixedProcessMetrics>(); },
            [] { return std::make_unique<FixedNetworkUsage>(); },
        };
    }

    // What each SystemInfo message sent so far carries: its payload type, and
    // for a report whether it is the full one or the memory alone.
    std::vector<std::string> figuresSent() const
    {
        std::vector<std::string> figures;
        for (auto const& sent : connection->sent) {
            // Messages that are not SystemInfo customer events, or that carry no JSON, are
            // skipped.
            auto const* event = sent.message.message()->payload_as_KinloProtocol_Customer_CustomerEvents_CustomerEventPayload();
            auto const* info = event != nullptr ? event->event_as_SystemInfo() : nullptr;
            if (info == nullptr || info->json() == nullptr)
                continue;
            const std::string json = info->json()->str();
            // The type is the value of the last "$" key: rfind finds the last `"$":"`, the 5 skips
            // those five characters, and the type runs up to the next quote. For example,
            // `..."$":"TrafficInfo"}}` gives TrafficInfo.
            const auto type = json.substr(json.rfind("\"$\":\"") + 5);
            std::string figure = type.substr(0, type.find('"'));
            if (figure == "SystemParameters")
                figure = json.find("\"operatingEnvironment\"") != std::string::npos ? "full report" : "memory";
            figures.push_back(figure);
        }
        return figures;
    }
    // One interval's messages, in the order they are sent.
    std::vector<std::string> pass() const { return {"ProcessorUsage", "PerformanceInfos", "TrafficInfo", "memory"}; }
    std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) const
    {
        std::vector<std::string> all;
        for (auto const& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    }
    std::string sentJson(std::size_t index) const
    {
        auto const* event =
            connection->sent.at(index).message.message()->payload_as_KinloProtocol_Customer_CustomerEvents_CustomerEventPayload();
        // Assumes the message at index is a SystemInfo event with JSON; at() throws when index is
        // past the end.
        return event->event_as_SystemInfo()->json()->str();
    }

    fixtures::TempDir root;
    NoRunningApplications running;
    servicetest::FakeNetworkIdentity network;
    servicetest::FakeMachineIdentity identity;
    // What the full report and the memory figures read.
    MachineTree machine{root.path(), {root / "home/.local/share", {}, root / "home/.config", {}}, running, network,
                        identity};
    std::unique_ptr<ISystemInfo> poller;
};

TEST_F(SystemInfoPolling, TheFullReportGoesOnceThenTheFiguresEverySecond)
{
    start();
    receive(technician::startSystemInfoPolling());
    EXPECT_EQ(figuresSent(), std::vector<std::string>{"full report"});
    EXPECT_NE(sentJson(0).find(R"("osName":"Tree Linux 1.0")"), std::string::npos) << sentJson(0);
    EXPECT_EQ(log.count("SystemInfo", "info", "start sending system info"), 1U);

    runFor(800ms); // a second after the start, and a little
    EXPECT_EQ(figuresSent(), concat({{"full report"}, pass()}));
    // The whole JSON text is compared, so field order and the number format are part of what is
    // checked.
    EXPECT_EQ(sentJson(1), R"({"data":{"usage":25.0,"$":"ProcessorUsage"}})");
    EXPECT_NE(sentJson(2).find(R"("name":"editor","pid":42)"), std::string::npos) << sentJson(2);
    EXPECT_EQ(sentJson(3), R"({"data":{"bytesSentPerSecond":2048,"bytesReceivedPerSecond":512,"$":"TrafficInfo"}})");
    // Memory in bytes traced from the tree: 1000 kB × 1024 = 1024000 total; free uses
    // MemAvailable, 600 × 1024 = 614400, not MemFree; virtual total is (1000 + 200) × 1024 =
    // 1228800; free virtual is (600 + 50) × 1024 = 665600.
    EXPECT_EQ(sentJson(4),
              R"({"data":{"memoryUsage":{"totalPhysicalMemory":1024000,"freePhysicalMemory":614400,)"
              R"("totalVirtualMemory":1228800,"freeVirtualMemory":665600},"$":"SystemParameters"}})");

    runFor(2000ms);
    // Two more seconds add exactly two more passes, three in all.
    EXPECT_EQ(figuresSent(), concat({{"full report"}, pass(), pass(), pass()}));
}

TEST_F(SystemInfoPolling, StopReturnsAfterTheWaitingPassRanOnceMore)
{
    start();
    receive(technician::startSystemInfoPolling());
    runFor(800ms);
    // The expectations after this point count only what is sent from here on.
    forget();

    // The stop request is read early in the next interval; the pass due at
    // its end runs inside the stop, and nothing follows it.
    const auto before = clock->now();
    receive(technician::stopSystemInfoPolling());
    // The stop blocks on the fake clock for at least the rest of the interval, until the waiting
    // pass has finished.
    EXPECT_GE(clock->now() - before, 800ms);
    EXPECT_EQ(log.count("SystemInfo", "info", "stop sending system info"), 1U);
    settle(); // the figures of the last pass are sent in the controller's next tasks
    EXPECT_EQ(figuresSent(), pass());
    runFor(3000ms);
    // After the stop, three more seconds produce no further pass.
    EXPECT_EQ(figuresSent(), pass());

    // Stopping again finds nothing waiting.
    const auto again = clock->now();
    receive(technician::stopSystemInfoPolling());
    // With nothing waiting, the second stop returns within 400 ms.
    EXPECT_LE(clock->now() - again, 400ms);
    EXPECT_EQ(figuresSent(), pass());
}

TEST_F(SystemInfoPolling, ASecondStartDoublesThePassesUntilTheStop)
{
    start();
    receive(technician::startSystemInfoPolling());
    // Each start runs its own loop: two full reports, then two passes per interval. The single
    // stop lets both loops run once more.
    receive(technician::startSystemInfoPolling());
    runFor(1000ms);
    EXPECT_EQ(figuresSent(), concat({{"full report", "full report"}, pass(), pass()}));
    forget();
    receive(technician::stopSystemInfoPolling());
    runFor(3000ms);
    EXPECT_EQ(figuresSent(), concat({pass(), pass()})) << "each pass ran once more";
}

TEST_F(SystemInfoPolling, TheSessionsDisconnectingStopsPolling)
{
    start();
    receive(technician::startSystemInfoPolling());
    // The customer close disconnects the session; the poller logs that it is stopping, and no
    // figures follow.
    controller->stopSession(common::AttendedStopReasonType::CustomerClose);
    settle();
    EXPECT_EQ(log.count("SystemInfo", "info", "session disconnected, stop sending system info"), 1U);
    forget();
    runFor(3000ms);
    EXPECT_TRUE(figuresSent().empty());
}

TEST_F(SystemInfoPolling, FiguresGoOnDuringAHoldAndAreSentOnlyWhenPickedUp)
{
    start();
    receive(technician::startSystemInfoPolling());
    receive(technician::putOnTechnicalHold());
    // The hold leaves the state Connected. Passes still run, but the controller drops their events
    // in that state and logs a warning, so nothing is sent.
    ASSERT_EQ(controller->currentState(), State::Connected);
    forget();
    runFor(1500ms);
    EXPECT_TRUE(figuresSent().empty());
    EXPECT_GE(logged("warning", "drop event 'SendProcessorUsage' in 'Connected'"), 1U);

    receive(technician::returnedFromTechnicalHold());
    runFor(1000ms);
    // After the return, the next second's pass is sent in full.
    EXPECT_EQ(figuresSent(), pass());
}

} // namespace
} // namespace corvale::service::testing_support
