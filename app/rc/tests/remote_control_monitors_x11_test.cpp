// The technician's monitor choice and the customer's display changes in the
// real process, on Xorg with the dummy driver and two monitors side by side:
// the console's selection switches between one shared picture and one stream
// per monitor, capture is made anew once, 1000 ms later, and a monitor that
// goes away brings a new monitor list.

#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "peer/technician_peer.h"
#include "protocol/data_channel.h"
#include "protocol/flatbuffers_io.h"
#include "protocol/schema/data_channel_generated.h"
#include "protocol/wire.h"
#include "support/console_messages.h"
#include "support/remote_control_process.h"
#include "xvfb/x_server.h"

namespace {

using namespace rc::test;
namespace AppletToConsole = KinloProtocol::Channels::AppletToConsole;
namespace ConsoleToApplet = KinloProtocol::Channels::ConsoleToApplet;

// The ids of the Monitor tables of a monitor-list text; nullopt for another text.
std::optional<std::vector<int>> monitorListOf(std::string const& text)
{
    const auto bytes = protocol::fromDataChannelText(text);
    if (!bytes)
        return std::nullopt;
    auto const* message = protocol::verifiedRoot<AppletToConsole::Message>(*bytes);
    if (!message || message->payload_type() != AppletToConsole::Payload_KinloProtocol_RemoteControl_RemoteEvents_MonitorInfo)
        return std::nullopt;
    std::vector<int> ids;
    if (auto const* monitors = message->payload_as_KinloProtocol_RemoteControl_RemoteEvents_MonitorInfo()->monitors())
        for (auto const* monitor : *monitors)
            ids.push_back(monitor->id());
    return ids;
}

class RemoteControlMonitorsTest : public RemoteControlProcessTest {
protected:
    RemoteControlMonitorsTest()
    {
        permissions(true, true);
        xorg.twoMonitors();
    }

    void send(ipc::IpcMessage const& message)
    {
        service->send(common::ApplicationType::RemoteControl, message.ToString());
    }
    void consoleSays(rc::test::ConsoleMessage const& message)
    {
        ASSERT_TRUE(peer.sendText(protocol::toDataChannelText(message.bytes())));
    }
    // The next monitor list at the peer, skipping other texts.
    std::optional<std::vector<int>> nextMonitorList()
    {
        std::optional<std::vector<int>> list;
        runUntil([&] {
            while (auto text = peer.waitForText(0ms))
                if ((list = monitorListOf(*text)))
                    return true;
            return false;
        });
        return list;
    }
    // How often the process has made capture so far.
    std::size_t captureMade() const
    {
        const auto log = root / "Example/appdata/HelmoraRemoteControl.log";
        std::istringstream lines(fs::exists(log) ? fixtures::readFile(log) : "");
        std::size_t count = 0;
        for (std::string line; std::getline(lines, line);)
            if (line.find("Create screen capture, use fallback screen capture") != std::string::npos)
                ++count;
        return count;
    }
    std::optional<ipc::DisplayChanged> lastDisplayChanged() const
    {
        const auto all = recorder.received<ipc::DisplayChanged>();
        return all.empty() ? std::nullopt : std::optional(all.back());
    }
    // The newest decoded picture of each track, by its width.
    std::map<std::string, int> trackWidths() const
    {
        std::map<std::string, int> widths;
        for (auto const& frame : peer.frames())
            if (frame.decoded)
                widths[frame.track] = frame.width;
        return widths;
    }

    fixtures::DummyXorg xorg;
    fixtures::ScopedEnv displayEnv{"DISPLAY", xorg.display()};
    peer::TechnicianPeer peer;
    std::unique_ptr<interprocess::IIpcController> service = listeningService("Attended");
};

TEST_F(RemoteControlMonitorsTest, TheConsolesChoiceSwitchesTheSinkModeAndADisplayChangeBringsANewList)
{
    auto process = startProcess("1");
    ASSERT_TRUE(runUntil([&] { return !recorder.received<ipc::AllPermissionsGranted>().empty(); }));
    send(ipc::IpcMessage(ipc::StartRemoteControlRequest{"session-1", false}));
    ASSERT_TRUE(runUntil([&] { return !recorder.received<ipc::StartRemoteControlResponse>().empty(); }));
    send(ipc::IpcMessage(ipc::MediaOffer{peer.offer()}));
    ASSERT_TRUE(peer.waitConnected(20s));
    consoleSays(rc::test::emptyPayload(ConsoleToApplet::Payload_Pong));
    // Two displays and the view of all of them; the main display is shared.
    EXPECT_EQ(nextMonitorList(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(captureMade(), 1u);

    // One stream per monitor, both shared: capture is made anew once, 1000 ms later.
    const auto asked = std::chrono::steady_clock::now();
    const std::vector<std::uint32_t> both{0, 1};
    consoleSays(rc::test::activeMonitors(&both));
    ASSERT_TRUE(runUntil([&] { return captureMade() == 2; }));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 1000ms);
    EXPECT_TRUE(runUntil([&] {
        const auto changed = lastDisplayChanged();
        return changed && changed->monitorIDs == both;
    }));
    EXPECT_TRUE(runUntil([&] { return trackWidths().size() >= 2; })) << trackWidths().size();

    // The view of all: one shared picture of both monitors.
    consoleSays(rc::test::selectMonitor(2));
    ASSERT_TRUE(runUntil([&] { return captureMade() == 3; }));
    runUntil([] { return false; }, 2000ms);
    EXPECT_EQ(captureMade(), 3u);
    EXPECT_TRUE(runUntil([&] {
        const auto frames = peer.frames();
        return !frames.empty() && frames.back().decoded && frames.back().width == 3840;
    }));

    // The second monitor goes: capture is made anew and the console gets the new list.
    while (peer.waitForText(0ms)) {
    }
    ASSERT_TRUE(xorg.xrandr({"--output", "DUMMY1", "--off"}));
    ASSERT_TRUE(runUntil([&] { return captureMade() == 4; }));
    EXPECT_EQ(nextMonitorList(), (std::vector<int>{0}));

    send(ipc::IpcMessage(ipc::QuitRequest{}));
    EXPECT_TRUE(exitedWithZero(*process));
    service->disconnectAndStop();
}

} // namespace
