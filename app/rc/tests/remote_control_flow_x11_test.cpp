// Remote control end to end in the real process: "HelmoraRemoteControl" on an
// X server of the test's own, a test-side service on the real interprocess
// transport, and the technician's peer on loopback, which decodes the frames
// and speaks on the data channel.

#include <signal.h>

#include <optional>

#include <gtest/gtest.h>

#include "peer/technician_peer.h"
#include "protocol/data_channel.h"
#include "protocol/flatbuffers_io.h"
#include "protocol/schema/data_channel_generated.h"
#include "protocol/wire.h"
#include "support/console_messages.h"
#include "support/remote_control_process.h"
#include "xvfb/x_client.h"
#include "xvfb/x_server.h"

namespace {

using namespace rc::test;
namespace AppletToConsole = KinloProtocol::Channels::AppletToConsole;
namespace ConsoleToApplet = KinloProtocol::Channels::ConsoleToApplet;

// The payload kind of a text the process sent on the data channel.
std::optional<AppletToConsole::Payload> kindOf(std::string const& text)
{
    const auto bytes = protocol::fromDataChannelText(text);
    if (!bytes)
        return std::nullopt;
    auto const* message = protocol::verifiedRoot<AppletToConsole::Message>(*bytes);
    if (!message)
        return std::nullopt;
    return message->payload_type();
}

bool near(int a, int b, int tolerance = 24)
{
    return std::abs(a - b) <= tolerance;
}

class RemoteControlFlowTest : public RemoteControlProcessTest {
protected:
    RemoteControlFlowTest() { permissions(true, true); }

    template <class T>
    bool receives(std::size_t count = 1, std::chrono::milliseconds timeout = 30s)
    {
        return runUntil([&] { return recorder.received<T>().size() >= count; }, timeout);
    }
    void send(ipc::IpcMessage const& message)
    {
        service->send(common::ApplicationType::RemoteControl, message.ToString());
    }
    // The next data-channel text of `kind` at the peer, skipping others.
    bool peerGets(AppletToConsole::Payload kind, std::chrono::milliseconds timeout = 20s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            runUntil([] { return false; }, 20ms);
            if (auto text = peer.waitForText(0ms); text && kindOf(*text) == kind)
                return true;
        }
        return false;
    }
    void consoleSays(rc::test::ConsoleMessage const& message)
    {
        ASSERT_TRUE(peer.sendText(protocol::toDataChannelText(message.bytes())));
    }
    // The newest decoded picture shows `rgb` in its middle.
    bool peerSees(std::uint32_t rgb)
    {
        return runUntil([&] {
            for (auto const& frame : peer.frames()) {
                auto picture = peer.lastPicture(frame.track);
                if (!picture)
                    continue;
                const auto pixel = picture->at(picture->width / 2, picture->height / 2);
                return near(pixel.red, (rgb >> 16) & 0xff) && near(pixel.green, (rgb >> 8) & 0xff) &&
                       near(pixel.blue, rgb & 0xff);
            }
            return false;
        });
    }

    fixtures::PrivateXvfb xserver{640, 480};
    fixtures::ScopedEnv displayEnv{"DISPLAY", xserver.display()};
    fixtures::XClient client{xserver.display()};
    peer::TechnicianPeer peer;
    std::unique_ptr<interprocess::IIpcController> service = listeningService("Attended");
};

TEST_F(RemoteControlFlowTest, TheTechnicianSeesTheScreenControlsThePointerAndTheChannelIsWatched)
{
    client.fill(0x2060c0, 0, 0, 640, 480);
    auto process = startProcess("1", {"-EventPlaybackEnabled", "1", "-EventPlaybackFilterMousemoves", "0"});
    ASSERT_TRUE(runUntil([&] { return recorder.has("connected RemoteControl"); }));
    ASSERT_TRUE(receives<ipc::AllPermissionsGranted>());

    // The start succeeds; the technician's offer is answered.
    send(ipc::IpcMessage(ipc::StartRemoteControlRequest{"session-1", false}));
    ASSERT_TRUE(receives<ipc::StartRemoteControlResponse>());
    EXPECT_EQ(recorder.received<ipc::StartRemoteControlResponse>().front().res,
              ipc::StartRemoteControlResponse::Result::Success);
    send(ipc::IpcMessage(ipc::MediaOffer{peer.offer()}));
    ASSERT_TRUE(receives<ipc::MediaAnswer>());
    ASSERT_TRUE(peer.waitConnected(20s));

    // The channel opens: the shared display is named by its id.
    ASSERT_TRUE(runUntil([&] {
        for (auto const& changed : recorder.received<ipc::DisplayChanged>())
            if (changed.state == ipc::ScreenShare::State::CustomerStarted)
                return true;
        return false;
    }));
    for (auto const& changed : recorder.received<ipc::DisplayChanged>())
        if (changed.state == ipc::ScreenShare::State::CustomerStarted) {
            EXPECT_EQ(changed.monitorIDs, (std::vector<std::uint32_t>{0}));
        }

    // What is drawn on the screen is what the technician decodes.
    EXPECT_TRUE(peerSees(0x2060c0));
    client.fill(0xe0a020, 0, 0, 640, 480);
    EXPECT_TRUE(peerSees(0xe0a020));

    // Pinged, the console answers; the monitor list follows.
    ASSERT_TRUE(peerGets(AppletToConsole::Payload_Ping));
    consoleSays(rc::test::emptyPayload(ConsoleToApplet::Payload_Pong));
    ASSERT_TRUE(peerGets(AppletToConsole::Payload_KinloProtocol_RemoteControl_RemoteEvents_MonitorInfo));

    // A console mouse move moves the pointer and rides in the next frame's trailer.
    const auto framesBefore = peer.frameCount();
    consoleSays(rc::test::mouse(0, 0.5f, 0.5f));
    EXPECT_TRUE(runUntil([&] {
        const auto [x, y] = client.pointerPosition();
        return near(x, 480, 2) && near(y, 360, 2);
    })) << client.pointerPosition().first << "," << client.pointerPosition().second;
    EXPECT_TRUE(runUntil([&] {
        const auto frames = peer.frames();
        for (std::size_t i = framesBefore; i < frames.size(); ++i)
            if (frames[i].trailer && frames[i].trailer->find("MouseEvent") != std::string::npos)
                return true;
        return false;
    }));

    // The customer pauses sharing: the state goes to the service and the frames stop.
    send(ipc::IpcMessage(ipc::ScreenShare{ipc::ScreenShare::State::CustomerPaused}));
    ASSERT_TRUE(runUntil([&] {
        const auto changes = recorder.received<ipc::DisplayChanged>();
        return !changes.empty() && changes.back().state == ipc::ScreenShare::State::CustomerPaused;
    }));
    runUntil([] { return false; }, 1000ms); // frames on their way arrive
    const auto whilePaused = peer.frameCount();
    client.fill(0x30c050, 0, 0, 640, 480);
    runUntil([] { return false; }, 1500ms);
    EXPECT_LE(peer.frameCount(), whilePaused + 1);
    send(ipc::IpcMessage(ipc::ScreenShare{ipc::ScreenShare::State::CustomerResumed}));
    ASSERT_TRUE(runUntil([&] {
        const auto changes = recorder.received<ipc::DisplayChanged>();
        return !changes.empty() && changes.back().state == ipc::ScreenShare::State::CustomerResumed;
    }));
    EXPECT_TRUE(peerSees(0x30c050));

    // Video limits: a smaller stream at the peer, and the settings kept with the service.
    ipc::SetVideoSettings settings;
    settings.resolution = common::shapes::Resolution{320, 240};
    send(ipc::IpcMessage(settings));
    ASSERT_TRUE(receives<ipc::SetParameter>());
    EXPECT_EQ(recorder.received<ipc::SetParameter>().back().key, "VideoSettings");
    client.fill(0x808080, 0, 0, 640, 480);
    EXPECT_TRUE(runUntil([&] {
        const auto frames = peer.frames();
        return !frames.empty() && frames.back().decoded && frames.back().width <= 320;
    })) << (peer.frames().empty() ? 0 : peer.frames().back().width);

    // Short ping settings, then a console that says nothing more: the channel is lost.
    send(ipc::IpcMessage(ipc::DataChannelPingSettings{500, 3000}));
    EXPECT_TRUE(runUntil([&] {
        for (auto const& error : recorder.received<ipc::FatalError>())
            if (error.type == ipc::FatalError::Type::DataChannelConnectionLost)
                return true;
        return false;
    }));

    send(ipc::IpcMessage(ipc::QuitRequest{}));
    EXPECT_TRUE(exitedWithZero(*process));
    service->disconnectAndStop();
}

TEST_F(RemoteControlFlowTest, ACharacterEventOfOneMegabyteIsDroppedAndTheSessionGoesOn)
{
    client.fill(0x2060c0, 0, 0, 640, 480);
    auto process = startProcess("1");
    ASSERT_TRUE(receives<ipc::AllPermissionsGranted>());
    send(ipc::IpcMessage(ipc::StartRemoteControlRequest{"session-1", false}));
    ASSERT_TRUE(receives<ipc::StartRemoteControlResponse>());
    send(ipc::IpcMessage(ipc::MediaOffer{peer.offer()}));
    ASSERT_TRUE(peer.waitConnected(20s));
    ASSERT_TRUE(peerSees(0x2060c0));

    // Its text is beyond what the media connection takes in one message.
    consoleSays(rc::test::character(std::string(1000000, 'a')));

    // The technician still sees the screen change and still moves the pointer.
    client.fill(0xe0a020, 0, 0, 640, 480);
    EXPECT_TRUE(peerSees(0xe0a020));
    consoleSays(rc::test::mouse(0, 0.5f, 0.5f));
    EXPECT_TRUE(runUntil([&] {
        const auto [x, y] = client.pointerPosition();
        return near(x, 480, 2) && near(y, 360, 2);
    })) << client.pointerPosition().first << "," << client.pointerPosition().second;
    EXPECT_TRUE(peer.connected());
    EXPECT_EQ(peer.connections(), 1);
    const auto log = root / "Example/appdata/HelmoraRemoteControl.log";
    EXPECT_NE(fixtures::readFile(log).find("from the peer is over the limit"), std::string::npos)
        << "the drop is logged";

    send(ipc::IpcMessage(ipc::QuitRequest{}));
    EXPECT_TRUE(exitedWithZero(*process));
    service->disconnectAndStop();
}

} // namespace
