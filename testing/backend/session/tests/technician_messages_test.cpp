// What the backend sends: every frame verifies as the applet verifies it, and
// carries its values where the applet reads them.
#include <gtest/gtest.h>

#include "backend-session/technician_messages.h"
#include "protocol/backend_messages.h"
#include "protocol/schema/backend_channel_generated.h"

namespace {

namespace technician = backend::technician;
namespace BackendToApplet = KinloProtocol::Channels::BackendToApplet;
namespace CustomerCommands = KinloProtocol::Customer::CustomerCommands;
namespace FileBrowserCommands = KinloProtocol::FileTransfer::FileBrowserCommands;
namespace FileTransferEvents = KinloProtocol::FileTransfer::FileTransferEvents;
namespace SessionEvents = KinloProtocol::Session::SessionEvents;

// The message read in place: it lives as long as `frame`.
BackendToApplet::Message const* verified(backend::Frame const& frame)
{
    // Returns null when the bytes do not verify, and the returned pointer reads straight from the
    // frame's buffer, so nothing is copied.
    return protocol::verifyBackendMessage(
        std::span(reinterpret_cast<unsigned char const*>(frame.data()), frame.size()));
}

// The session event a frame carries, verified.
SessionEvents::SessionEventPayload const* eventOf(backend::Frame const& frame)
{
    // Null when the frame does not verify, and also when it verifies but carries another payload
    // type, since the payload_as accessor checks the type first.
    auto const* message = verified(frame);
    return message != nullptr ? message->payload_as_KinloProtocol_Session_SessionEvents_SessionEventPayload()
                              : nullptr;
}

// The customer command a frame carries, or null when the frame does not verify or holds another
// payload. The pointer reads from `frame`, so the frame must outlive it.
CustomerCommands::CustomerCommandPayload const* commandOf(backend::Frame const& frame)
{
    auto const* message = verified(frame);
    return message != nullptr ? message->payload_as_KinloProtocol_Customer_CustomerCommands_CustomerCommandPayload()
                              : nullptr;
}

// Builds one frame per command kind and checks that each one verifies and carries the command type
// its builder stands for.
TEST(TechnicianMessagesTest, EveryCustomerCommandVerifiesWithItsType)
{
    // Holding the frame by value keeps its bytes alive for as long as the case is read.
    struct Case {
        backend::Frame frame;
        CustomerCommands::CustomerCommand type;
    };
    Case const cases[] = {
        {technician::startSystemInfoPolling(), CustomerCommands::CustomerCommand_StartSystemInfoPolling},
        {technician::stopSystemInfoPolling(), CustomerCommands::CustomerCommand_StopSystemInfoPolling},
        {technician::serviceModeRequest("admin", "secret"), CustomerCommands::CustomerCommand_ServiceModeRequest},
        {technician::userCredentialRequest(), CustomerCommands::CustomerCommand_UserCredentialRequest},
        {technician::unattendedInstallRequest("https://x/a.zip"),
         CustomerCommands::CustomerCommand_UnattendedInstallRequest},
        {technician::startRemoteView(), CustomerCommands::CustomerCommand_StartRemoteView},
        {technician::endRemoteView(), CustomerCommands::CustomerCommand_EndRemoteView},
        {technician::startRemoteControl(), CustomerCommands::CustomerCommand_StartRemoteControl},
        {technician::endRemoteControl(), CustomerCommands::CustomerCommand_EndRemoteControl},
        {technician::setClipboardText("copied"), CustomerCommands::CustomerCommand_SetClipboardText},
        {technician::checkH7MV4StoredCredentials("t"), CustomerCommands::CustomerCommand_CheckH7MV4StoredCredentials},
        {technician::injectH7MV4Credentials(), CustomerCommands::CustomerCommand_InjectH7MV4Credentials},
        {technician::setBlankScreen(true), CustomerCommands::CustomerCommand_SetBlankScreen},
        {technician::remoteControlPermissionRequest(std::nullopt),
         CustomerCommands::CustomerCommand_RemoteControlPermissionRequest},
        {technician::toggleWallpaper(false), CustomerCommands::CustomerCommand_ToggleWallpaper},
        {technician::selectScreenCapturer(true), CustomerCommands::CustomerCommand_SelectScreenCapturer},
        {technician::requestVoip("call-1"), CustomerCommands::CustomerCommand_RequestVoip},
        {technician::cancelVoip("call-1"), CustomerCommands::CustomerCommand_CancelVoip},
        {technician::loginRequest(), CustomerCommands::CustomerCommand_LoginRequest},
        {technician::setCursor(0.5f), CustomerCommands::CustomerCommand_SetCursor},
        {technician::enableEndUserInput(true), CustomerCommands::CustomerCommand_EnableEndUserInput},
        {technician::changeActiveDesktopSession(7), CustomerCommands::CustomerCommand_ChangeActiveDesktopSession},
        {technician::setAutoLogin(true), CustomerCommands::CustomerCommand_SetAutoLogin},
    };
    // The union's NONE is zero, so MAX equals the number of command kinds, which here is 23. A
    // command added to the schema fails this check until it gets a case.
    EXPECT_EQ(std::size(cases), static_cast<std::size_t>(CustomerCommands::CustomerCommand_MAX));
    for (auto const& c : cases) {
        // Names the command in any failure message, so a failing entry in the loop can be told
        // apart from the others.
        SCOPED_TRACE(CustomerCommands::EnumNameCustomerCommand(c.type));
        auto const* command = commandOf(c.frame);
        // ASSERT ends the test at the first frame that does not verify, so the next line never
        // dereferences null.
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(command->command_type(), c.type);
    }
}

// Checks that each builder's optional arguments come back in their fields. These pointers are used
// without a null check, because the previous test shows that every command verifies.
TEST(TechnicianMessagesTest, CommandsCarryTheirFields)
{
    // Kept in a named variable because `service` points into its bytes and is read over the next
    // three lines.
    auto const serviceFrame = technician::serviceModeRequest("admin", "secret", "flow-1");
    auto const* service = commandOf(serviceFrame)->command_as_ServiceModeRequest();
    EXPECT_EQ(service->userName()->str(), "admin");
    EXPECT_EQ(service->password()->str(), "secret");
    EXPECT_EQ(service->elevationFlowId()->str(), "flow-1");
    // Inline use is fine here: the temporary frame lives until the end of the full expression,
    // which is where its pointer is last read. When no flow id is given, the field is absent and
    // reads as null.
    EXPECT_EQ(commandOf(technician::serviceModeRequest("a", "b"))->command_as_ServiceModeRequest()->elevationFlowId(),
              nullptr);

    auto const installFrame = technician::unattendedInstallRequest("https://x/a.zip", "-Quiet 1");
    auto const* install = commandOf(installFrame)->command_as_UnattendedInstallRequest();
    EXPECT_EQ(install->downloadUrl()->str(), "https://x/a.zip");
    EXPECT_EQ(install->additionalCmdArgs()->str(), "-Quiet 1");

    auto const clipboardFrame = technician::setClipboardText("copied", true);
    auto const* clipboard = commandOf(clipboardFrame)->command_as_SetClipboardText();
    EXPECT_EQ(clipboard->text()->str(), "copied");
    EXPECT_TRUE(clipboard->forcePaste());

    auto const permissionFrame = technician::remoteControlPermissionRequest("Ann");
    auto const* permission = commandOf(permissionFrame)->command_as_RemoteControlPermissionRequest();
    EXPECT_EQ(permission->agentName()->str(), "Ann");
    // 0.25 has an exact binary form, so it must come back without rounding.
    EXPECT_FLOAT_EQ(commandOf(technician::setCursor(0.25f))->command_as_SetCursor()->transparency(), 0.25f);
    // 1 << 40 = 1099511627776 lies above 32 bits, so this catches a session id cut down to 32 bits
    // anywhere along the way.
    EXPECT_EQ(commandOf(technician::changeActiveDesktopSession(1ull << 40))
                  ->command_as_ChangeActiveDesktopSession()
                  ->sessionId(),
              1ull << 40);
    auto const voipFrame = technician::requestVoip("call-1", "Ann");
    auto const* voip = commandOf(voipFrame)->command_as_RequestVoip();
    EXPECT_EQ(voip->callId()->str(), "call-1");
    EXPECT_EQ(voip->agentName()->str(), "Ann");
}

TEST(TechnicianMessagesTest, SessionEventsCarryTheirValues)
{
    // The event is a plain value, so its id and time can be set before it is framed.
    auto pickedUp = technician::pickedUp("Ann");
    pickedUp.id = "e-7";
    pickedUp.time = 1234;
    auto const pickedFrame = technician::sessionEvent(pickedUp);
    auto const* picked = eventOf(pickedFrame);
    ASSERT_NE(picked, nullptr);
    EXPECT_EQ(picked->id()->str(), "e-7");
    EXPECT_EQ(picked->time(), 1234);
    EXPECT_EQ(picked->event_as_PickedUp()->technicianName()->str(), "Ann");
    // A nullopt name leaves the string out, which is not the same as writing an empty one.
    EXPECT_EQ(eventOf(technician::sessionEvent(technician::pickedUp(std::nullopt)))
                  ->event_as_PickedUp()
                  ->technicianName(),
              nullptr);

    // The builder's enumerator has a different name from the schema's, so this pins down how one
    // maps to the other.
    EXPECT_EQ(eventOf(technician::sessionEvent(technician::ended(technician::EndReason::HoldTimedOut)))
                  ->event_as_Ended()
                  ->reason(),
              SessionEvents::EndReason_TechnicalHoldTimedOut);

    auto const chatFrame = technician::sessionEvent(technician::chatMessage("hi"));
    auto const* chat = eventOf(chatFrame)->event_as_ChatMessageReceived();
    EXPECT_EQ(chat->message()->str(), "hi");
    // No sender was given, so the field is left out.
    EXPECT_EQ(chat->sender(), nullptr);

    auto const accessFrame = technician::sessionEvent(technician::remoteAccess(
        technician::RemoteAccess::Paused, technician::Role::Customer, technician::AccessType::RemoteView));
    auto const* access =
        eventOf(accessFrame)->event_as_KinloProtocol_Session_RemoteAccessEvents_RemoteAccessEventPayload();
    // The remote access event sits inside the session event, and the next checks go through it.
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->event_type(), KinloProtocol::Session::RemoteAccessEvents::RemoteAccessEvent_Paused);
    EXPECT_EQ(access->accessType(), KinloProtocol::Session::RemoteAccessTypes::RemoteAccessType_RemoteView);
    // Checked before the dereference on the next line, because the peer is an optional table.
    ASSERT_NE(protocol::remoteAccessPeer(*access), nullptr);
    EXPECT_EQ(protocol::readPeerRole(*protocol::remoteAccessPeer(*access)), protocol::PeerRole::Customer);

    // The values are read back through the protocol's own readers, the same ones the applet uses.
    auto const streamFrame = technician::sessionEvent(technician::streamSettingsChanged(
        false, {.level = 3, .resolution = std::pair{1280, 720}, .minKbps = 100, .maxKbps = 900, .fps = 300}));
    auto const* stream =
        eventOf(streamFrame)
            ->event_as_KinloProtocol_Session_StreamSettingsEvents_StreamSettingsEventPayload()
            ->event_as_StreamSettingsChanged()
            ->settings();
    EXPECT_FALSE(stream->wallpaper());
    EXPECT_EQ(stream->quality()->level(), 3);
    EXPECT_EQ(stream->quality()->resolution()->height(), 720);
    EXPECT_EQ(stream->quality()->maxKbps(), 900);
    // The frame rate is read with readFrameRate, not a plain accessor, so the reader's handling of
    // a present value is covered too.
    EXPECT_EQ(protocol::readFrameRate(*stream->quality()), 300);
    // Default settings: the frame rate reads as nullopt and the resolution is left out, rather
    // than being sent as zeros.
    auto const noRateFrame = technician::sessionEvent(technician::streamSettingsChanged(true, {}));
    auto const* noRate = eventOf(noRateFrame)
                             ->event_as_KinloProtocol_Session_StreamSettingsEvents_StreamSettingsEventPayload()
                             ->event_as_StreamSettingsChanged()
                             ->settings()
                             ->quality();
    EXPECT_EQ(protocol::readFrameRate(*noRate), std::nullopt);
    EXPECT_EQ(noRate->resolution(), nullptr);

    // The first entry gives no reason. The second is checked at index 1, which also shows that the
    // list keeps its order.
    auto const disabledFrame =
        technician::sessionEvent(technician::featuresDisabled({{.feature = 0}, {.feature = 99, .reason = 3}}));
    auto const* disabled =
        eventOf(disabledFrame)
            ->event_as_FeaturesDisabled()
            ->features();
    ASSERT_EQ(disabled->size(), 2u);
    EXPECT_EQ(disabled->Get(1)->feature(), 99);
    // The raw reason given to the builder must come back as this schema enumerator.
    EXPECT_EQ(disabled->Get(1)->reason(), SessionEvents::FeatureDisabledReason_AgentHasNoCapability);

    // This customer event travels wrapped in a session event, so it is reached through two payload
    // levels.
    auto const toggledFrame = technician::sessionEvent(technician::endUserInputToggled(true));
    auto const* toggled = eventOf(toggledFrame)
                              ->event_as_KinloProtocol_Customer_CustomerEvents_CustomerEventPayload()
                              ->event_as_EndUserInputToggled();
    EXPECT_TRUE(toggled->enabled());
}

// Each file transfer event travels inside a session event. The checks below reach the inner
// payload through the helper.
TEST(TechnicianMessagesTest, FileTransferEventsVerifyWithTheirFields)
{
    // The frame stays in `frame` while the test reads it.
    backend::Frame frame;
    // Assigns to the outer `frame` so that the pointer returned stays valid after the lambda ends.
    // Each call overwrites it, which leaves any earlier pointer dangling.
    auto fileEvent = [&frame](backend::SessionEvent const& event) {
        frame = technician::sessionEvent(event);
        auto const* session = eventOf(frame);
        return session != nullptr
                   ? session->event_as_KinloProtocol_FileTransfer_FileTransferEvents_FileTransferEventPayload()
                   : nullptr;
    };
    // `started` is read in full before the next fileEvent call replaces the frame it points into.
    auto const* started = fileEvent(technician::uploadStarted(
                                        {.fileGuid = "g", .fileName = "a.txt", .fileSizeKb = 3, .isAutoDownload = false}))
                              ->event_as_UploadStarted();
    EXPECT_EQ(started->fileGuid()->str(), "g");
    EXPECT_EQ(started->fileName()->str(), "a.txt");
    EXPECT_EQ(started->fileSizeKb(), 3);
    EXPECT_FALSE(started->isAutoDownload());
    // No source was passed, so this checks the value uploadStarted fills in by itself.
    EXPECT_EQ(started->source(), 1);
    EXPECT_EQ(fileEvent(technician::uploadFinished("g"))->event_type(), FileTransferEvents::FileTransferEvent_UploadFinished);
    EXPECT_EQ(fileEvent(technician::downloadStarted("g"))->event_as_DownloadStarted()->fileGuid()->str(), "g");
    // The second argument becomes the event's source.
    EXPECT_EQ(fileEvent(technician::transferCancelled("g", 0))->event_as_Cancelled()->source(), 0);
    EXPECT_EQ(fileEvent(technician::transferFailed("g"))->event_type(), FileTransferEvents::FileTransferEvent_Failed);
}

// Checks the payload type of each frame that is not a customer command, then the fields of a few
// of them.
TEST(TechnicianMessagesTest, TheOtherFramesVerify)
{
    struct Case {
        backend::Frame frame;
        BackendToApplet::Payload payload;
    };
    // Four different file browser builders share one payload type, so only the later field checks
    // tell them apart.
    Case const cases[] = {
        {technician::heartbeat(), BackendToApplet::Payload_Heartbeat},
        {technician::connectToSessionAccepted("hi", {}, {}), BackendToApplet::Payload_ConnectToSessionAccepted},
        {technician::connectToSessionRejected("no"), BackendToApplet::Payload_ConnectToSessionRejected},
        {technician::connectToSessionPending("wait"), BackendToApplet::Payload_ConnectToSessionPending},
        {technician::connectionEstablished({}), BackendToApplet::Payload_ConnectionEstablished},
        {technician::mediaMessage("offer"), BackendToApplet::Payload_MediaMessage},
        {technician::rebootRequest(1), BackendToApplet::Payload_RebootRequest},
        {technician::openWebsite("https://example.org"), BackendToApplet::Payload_OpenWebsite},
        {technician::sendFolderContent("/tmp"),
         BackendToApplet::Payload_KinloProtocol_FileTransfer_FileBrowserCommands_FileBrowserCommandPayload},
        {technician::sendFile("/tmp/a"),
         BackendToApplet::Payload_KinloProtocol_FileTransfer_FileBrowserCommands_FileBrowserCommandPayload},
        {technician::fileBrowserPermissionRequest(),
         BackendToApplet::Payload_KinloProtocol_FileTransfer_FileBrowserCommands_FileBrowserCommandPayload},
        {technician::requestFileManager("/"),
         BackendToApplet::Payload_KinloProtocol_FileTransfer_FileBrowserCommands_FileBrowserCommandPayload},
        {technician::sessionEvent(technician::otherEvent(SessionEvents::SessionEvent_SnapshotTaken)),
         BackendToApplet::Payload_KinloProtocol_Session_SessionEvents_SessionEventPayload},
        {technician::sessionEvent(technician::putOnTechnicalHold()),
         BackendToApplet::Payload_KinloProtocol_Session_SessionEvents_SessionEventPayload},
        {technician::sessionEvent(technician::transferred("Bob")),
         BackendToApplet::Payload_KinloProtocol_Session_SessionEvents_SessionEventPayload},
    };
    // Same loop as for commands. Here the whole message's payload type is compared, not an inner
    // command type.
    for (auto const& c : cases) {
        SCOPED_TRACE(BackendToApplet::EnumNamePayload(c.payload));
        auto const* message = verified(c.frame);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->payload_type(), c.payload);
    }

    // A negative heartbeat period and a zero ping time-out are given on purpose.
    // readConnectionSettings must still return exactly the tuple on the next line.
    auto const settingsFrame = technician::connectionEstablished({.heartbeatPeriodMs = -5, .pingTimeoutMs = 0});
    auto const* settings = verified(settingsFrame);
    // The extra parentheses keep the braced initializer's commas from being read as macro argument
    // separators.
    EXPECT_EQ(protocol::readConnectionSettings(*settings->payload_as_ConnectionEstablished()),
              (protocol::ConnectionSettings{0, 20000, 5000, 0}));
    // Only the first of the two extra texts is checked.
    auto const mediaFrame = technician::mediaMessage("sdp", "a", "b");
    auto const* media = verified(mediaFrame)->payload_as_MediaMessage();
    EXPECT_EQ(media->message()->str(), "sdp");
    EXPECT_EQ(media->firstText()->str(), "a");
    EXPECT_EQ(verified(technician::rebootRequest(7))->payload_as_RebootRequest()->rebootMode(), 7);
    // With no browser given, the field is absent, so the applet can fall back to its own choice.
    // This contrasts with the next line.
    EXPECT_EQ(verified(technician::openWebsite("u"))->payload_as_OpenWebsite()->browser(), nullptr);
    EXPECT_EQ(verified(technician::openWebsite("u", "firefox"))->payload_as_OpenWebsite()->browser()->str(), "firefox");
    auto const folderFrame = technician::sendFolderContent("/tmp");
    auto const* folder = verified(folderFrame)
                             ->payload_as_KinloProtocol_FileTransfer_FileBrowserCommands_FileBrowserCommandPayload();
    EXPECT_EQ(folder->command_as_SendFolderContent()->path()->str(), "/tmp");
    EXPECT_EQ(verified(technician::fileBrowserPermissionRequest())
                  ->payload_as_KinloProtocol_FileTransfer_FileBrowserCommands_FileBrowserCommandPayload()
                  ->command_type(),
              FileBrowserCommands::FileBrowserCommand_FileBrowserPermissionRequest);

    // Built with empty lists for both collections. The two checks below show they are written
    // differently.
    auto const acceptedFrame = technician::connectToSessionAccepted("hi", {}, {});
    auto const* accepted = verified(acceptedFrame)
                               ->payload_as_ConnectToSessionAccepted();
    EXPECT_EQ(accepted->missedEvents()->size(), 0u); // present, as the applet requires
    // Unlike missedEvents, empty features are left out entirely and read as null.
    EXPECT_EQ(accepted->features(), nullptr);
}

} // namespace
