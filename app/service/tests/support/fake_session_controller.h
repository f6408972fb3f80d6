/*
 * Stands in for the session controller in tests. Each override turns its call into one text line
 * in `calls`, mostly the member's name followed by its arguments as numbers or text, and a test
 * checks those lines with `called`. A few calls also keep their full argument in a field, and
 * `getLogonState` answers from a field the test sets. The test drives the other direction with
 * `finish` or `notify`, which pass notifications to the observers registered through the inherited
 * observer support.
 */
#pragma once
// A session controller that records what is asked of it as lines
// ("stopSession 6", "requestSendMediaMessage <text>", ...) and lets a test
// report its end to the observers.

#include <sstream>
#include <string>
#include <vector>

#include "service/session/isession_controller.h"

namespace servicetest {

class FakeSessionController final : public corvale::service::ISessionController {
public:
    // Also written by the const operations.
    mutable std::vector<std::string> calls;
    // Returned unchanged by `getLogonState`, so a test sets it before the code under test asks.
    common::util::LogonState logonState = common::util::LogonState::None;
    // Overwritten by each `onFatalErrorOccured`, so it holds only the latest error in full; the
    // recorded line carries just its required action.
    interprocess::ipcmessages::FatalError lastFatalError;
    // Every transfer passed to `requestSendFileTransferGuid`, in call order; its line names no
    // detail of the transfer.
    std::vector<common::FileTransferInfo> transfersSent;

    // Matches whole lines exactly: `called("stopSession")` is false when only "stopSession 6" was
    // recorded, so a test must spell the arguments as the override formats them. Any one match is
    // enough, and repeats do not matter.
    bool called(std::string const& line) const
    {
        for (auto const& call : calls)
            if (call == line)
                return true;
        return false;
    }
    // Wraps `type` in an `AttendedStopReason` and sends it to each observer as the done
    // notification.
    void finish(common::AttendedStopReasonType type)
    {
        notifyObservers(&corvale::service::ISessionControllerClient::onSessionControllerDone,
                        common::AttendedStopReason(type));
    }
    // `Args` are deduced from the member's own signature and `Values` separately from the test's
    // arguments, which are passed on with their value category kept.
    template <class... Args, class... Values>
    void notify(void (corvale::service::ISessionControllerClient::*member)(Args...), Values&&... values)
    {
        notifyObservers(member, std::forward<Values>(values)...);
    }

    void startSession() override { record("startSession"); }
    void stopSession(common::AttendedStopReasonType const& reason) override
    {
        record("stopSession " + std::to_string(static_cast<int>(reason)));
    }
    void requestSendMediaMessage(std::string const& message) override { record("requestSendMediaMessage " + message); }
    void requestReconnect() override { record("requestReconnect"); }
    void requestSendFileTransferGuid(common::FileTransferInfo const& info) override
    {
        transfersSent.push_back(info);
        record("requestSendFileTransferGuid");
    }
    void requestSendChatMessage(std::string const& text) override { record("requestSendChatMessage " + text); }
    void requestSendSystemMessageToUi(common::SystemMessageType const& type, common::SystemMessage const& message,
                                      std::string const&, std::int64_t, std::vector<std::string>) override
    {
        // Only the type and message enums go into the line, as numbers; the text, number and list
        // arguments are dropped, so lines cannot tell calls apart by them.
        record("requestSendSystemMessageToUi " + std::to_string(static_cast<int>(type)) + " " +
               std::to_string(static_cast<int>(message)));
    }
    void requestSendChatMessageToUi(std::string, std::string, std::int64_t, MessageSource, std::string, bool) override
    {
        record("requestSendChatMessageToUi");
    }
    void requestSendChatHistoryToUi() override { record("requestSendChatHistoryToUi"); }
    void requestSendServiceStatus(ServiceStatus status) override
    {
        record("requestSendServiceStatus " + std::string(corvale::service::toString(status)));
    }
    void requestSendSystemInfo(platform::SystemParameters const&) override { record("requestSendSystemInfo"); }
    void requestSendProcessorUsage(double const&) override { record("requestSendProcessorUsage"); }
    // `std::to_string` on a bool writes 1 or 0, so `requestSendInputFail(true)` records
    // "requestSendInputFail 1"; the other bool arguments here read the same way.
    void requestSendInputFail(bool failing) override { record("requestSendInputFail " + std::to_string(failing)); }
    void requestSendProcessPerformanceInfos(std::vector<platform::ProcessPerformanceInfo> const&) override
    {
        record("requestSendProcessPerformanceInfos");
    }
    void requestSendNetworkUsage(platform::TrafficInfo const&) override { record("requestSendNetworkUsage"); }
    void requestInstallUnattended(bool decline) override { record("requestInstallUnattended " + std::to_string(decline)); }
    void requestStartRemotePrinting(boost::filesystem::path const&) override { record("requestStartRemotePrinting"); }
    void sendRemoteControlPermissionResult(bool decline, bool timeout) override
    {
        // Both flags in argument order: declined without a timeout gives
        // "sendRemoteControlPermissionResult 1 0".
        record("sendRemoteControlPermissionResult " + std::to_string(decline) + " " + std::to_string(timeout));
    }
    void requestSendResetMediaConnection() override { record("requestSendResetMediaConnection"); }
    void requestForcePasteEvent() override { record("requestForcePasteEvent"); }
    void requestSendAutologonEvent(AutologonEvent const&) override { record("requestSendAutologonEvent"); }
    void requestChangeDesktopSession(common::SessionId session) override
    {
        record("requestChangeDesktopSession " + std::to_string(session.id()));
    }
    void screenBlankingRequestResult(bool blanked) override
    {
        record("screenBlankingRequestResult " + std::to_string(blanked));
    }
    void wallpaperToggleRequestResult(bool succeeded) override
    {
        record("wallpaperToggleRequestResult " + std::to_string(succeeded));
    }
    void selectScreenCaptureResult(SelectScreenCapturerResultEvent const&) override
    {
        record("selectScreenCaptureResult");
    }
    // These two record nothing, so `called` never sees them.
    void requestSendH7MV4AutoLoginAvailable(std::wstring const&, std::wstring const&) override {}
    void requestSendH7MV4AutoLoginUnavailable() override {}
    void onClipboardTextChanged(std::string const& text) override { record("onClipboardTextChanged " + text); }
    void onFileBrowserPermissionRequest() override { record("onFileBrowserPermissionRequest"); }
    void onFileBrowserPermissionResponse(bool declined) override
    {
        record("onFileBrowserPermissionResponse " + std::to_string(declined));
    }
    void onFatalErrorOccured(interprocess::ipcmessages::FatalError const& error) override
    {
        lastFatalError = error;
        record("onFatalErrorOccured " + std::to_string(static_cast<int>(error.requiredAction)));
    }
    void onLoggerProcessErrorOccured(std::string const& text) override { record("onLoggerProcessErrorOccured " + text); }
    void onFileSendRequested(std::string const&) override { record("onFileSendRequested"); }
    void onFileSendCancelled(std::string const&) override { record("onFileSendCancelled"); }
    void onFileDownloadRequested(std::string const&, std::string const&) override { record("onFileDownloadRequested"); }
    void onCustomerControllingAction(bool inProgress) override
    {
        record("onCustomerControllingAction " + std::to_string(inProgress));
    }
    void onUACPresence(bool inProgress) override { record("onUACPresence " + std::to_string(inProgress)); }
    void resetRcPause() override { record("resetRcPause"); }
    void onCustomerScreenShareStateChanged(interprocess::ipcmessages::ScreenShare const&) override
    {
        record("onCustomerScreenShareStateChanged");
    }
    void onEndUserInputToggled(bool) override { record("onEndUserInputToggled"); }
    // Always answers true, and the call itself is not recorded.
    bool isMessageSentToBackend() override { return true; }
    // Const in the interface, which is why `record` is const and `calls` mutable.
    void onRebootRequestRecieved(common::reboot::RebootMode mode) const override
    {
        record("onRebootRequestRecieved " + std::to_string(static_cast<int>(mode)));
    }
    void onSetAutoLoginReceived(bool enable, bool reserved) const override
    {
        record("onSetAutoLoginReceived " + std::to_string(enable) + " " + std::to_string(reserved));
    }
    void onDesktopSessionsChanged(DesktopSessions const&) override {}
    void onRdpMinimized() override { record("onRdpMinimized"); }
    common::util::LogonState getLogonState() const override { return logonState; }
    void setHeartbeatSettings(unsigned period, unsigned timeout) override
    {
        record("setHeartbeatSettings " + std::to_string(period) + " " + std::to_string(timeout));
    }
    void setDataChannelPingSettings(unsigned period, unsigned timeout) override
    {
        record("setDataChannelPingSettings " + std::to_string(period) + " " + std::to_string(timeout));
    }
    void simulateBackendHostShutdown() override { record("simulateBackendHostShutdown"); }
    void simulateLoginRequest() override { record("simulateLoginRequest"); }
    void simulateSetCursor(float transparency) override
    {
        // A stream rather than `std::to_string`, which would write six fixed decimals: 0.5 becomes
        // "simulateSetCursor 0.5" instead of "simulateSetCursor 0.500000".
        std::ostringstream line;
        line << "simulateSetCursor " << transparency;
        record(line.str());
    }

private:
    // Takes the line by value and moves it into `calls`.
    void record(std::string line) const { calls.push_back(std::move(line)); }
};

} // namespace servicetest
