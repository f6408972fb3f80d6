#pragma once
// What the session window's logic sees of its windows.
//
// The application object and the controller of the service's requests talk
// to the windows only through three faces of one object, the View (view.h):
//  - IAppletUiProvider: the window as a whole (title, prompts, proxy
//    credentials, screen-sharing state, the permission window, close);
//  - IChatWindow: the conversation window (visibility, connection state, the
//    customer's send, file and pause actions);
//  - IMessageContainer: the conversation (chat lines, notices, transfers).
// Which window is on screen, the chat window or the legacy status window, is
// the View's business; the legacy window ignores what it cannot show.
//
// Texts are UTF-8, proxy credentials wide strings. Handlers given here are
// called on the main thread, each prompt's answer at most once. Main thread
// only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/delegate.h"
#include "interprocess/messages/ipcmessages.h"

namespace common {
class ITaskScheduler;
}

namespace corvale::ui {

class IVoIpCallDialog;

// How the customer ends the session.
enum class UiCloseType : std::int32_t {
    CustomerClose = 0, // ask the service to end the session; it decides
    Quit = 1,          // quit at once
};

// A close as the windows ask for it: bit 0 of the first byte is the close
// type, bit 0 of the third byte asks the customer to confirm first.
struct CloseParameters {
    std::uint8_t bytes[4] = {0, 0, 0, 0};

    UiCloseType type() const { return (bytes[0] & 1) ? UiCloseType::Quit : UiCloseType::CustomerClose; }
    bool confirmFirst() const { return (bytes[2] & 1) != 0; }
    static CloseParameters make(UiCloseType type, bool confirmFirst)
    {
        CloseParameters parameters;
        parameters.bytes[0] = type == UiCloseType::Quit ? 1 : 0;
        parameters.bytes[2] = confirmFirst ? 1 : 0;
        return parameters;
    }
};

class Closeable {
public:
    virtual ~Closeable() = default;
    virtual void close(CloseParameters parameters) = 0;
};

// Nothing in this process listens to the application object yet.
class IUiApplicationDelegate {
public:
    virtual ~IUiApplicationDelegate() = default;
};

// The application object as the windows reach it.
class IUiApplication : public common::Delegate<IUiApplicationDelegate>, public Closeable {
public:
    ~IUiApplication() override = default;
    virtual void closeRequest(UiCloseType type) = 0;
};

class IMessageContainer {
public:
    virtual ~IMessageContainer() = default;

    // `history` (a line replayed from before a reconnection) shows the same.
    virtual void addMessage(std::string const& sender, std::string const& message, bool own, std::int64_t timestamp,
                            bool history) = 0;
    virtual void addSystemMessage(common::SystemMessageType type, common::SystemMessage message,
                                  std::int64_t timestamp, std::vector<std::string> const& args) = 0;
    virtual void addFile(common::FileTransferInfo const& info, bool history) = 0;
    virtual void updateFileProgress(std::string const& guid, std::int64_t bytesSent) = 0;
    virtual void fileTransferFinished(std::string const& guid) = 0;
    virtual void fileTransferFailed(std::string const& guid) = 0;
    virtual void fileTransferCancelled(std::string const& guid, std::string const& cancelledBy) = 0;
    virtual void setCancelFileSendHandler(std::function<void(std::string const& guid)> handler) = 0;
    virtual void setDownloadFileHandler(std::function<void(std::string const& guid, std::string const& path)> handler) = 0;
    virtual void hideTrayIcon() = 0;
};

class IChatWindow {
public:
    virtual ~IChatWindow() = default;

    virtual IMessageContainer* getMessageContainer() = 0;
    // Shows the window, or hides it.
    virtual void setWindowStatus(bool visible) = 0;
    virtual void reconnecting() = 0;
    virtual void connected() = 0;
    virtual void setSendMessageHandler(std::function<void(std::string const& text)> handler) = 0;
    virtual void setFileSendRequestHandler(std::function<void(std::string const& path)> handler) = 0;
    virtual void setPauseSessionHandler(std::function<void(bool paused)> handler) = 0;
};

class IAppletUiProvider {
public:
    using BoolHandler = std::function<void(bool)>;
    // (flag, user name, password): the flag is the window's "cancelled".
    using ProxyCredentialsHandler = std::function<void(bool, std::wstring const&, std::wstring const&)>;
    using RemoteControlHandler = std::function<void(bool granted, bool timedOut)>;
    using JoinSessionHandler = std::function<void(bool cancelled, std::string const& pinCode)>;

    virtual ~IAppletUiProvider() = default;

    // Called once, when the windows have been built.
    virtual void setConstructedHandler(std::function<void()> handler) = 0;
    // The application whose Closeable face this is; null clears it.
    virtual void setApplicationCloser(Closeable* closer) = 0;
    virtual void setTitle(std::string const& title) = 0;
    virtual void showProxyCredentialsDialog(std::wstring const& username, std::wstring const& password,
                                            std::string const& proxyUrl, ProxyCredentialsHandler handler) = 0;
    virtual void showUnattendedPermissionDialog(BoolHandler handler) = 0;
    virtual void showRemoteControlPermissionDialog(std::string const& agentName, RemoteControlHandler handler) = 0;
    virtual void hideRemoteControlPermissionDialog() = 0;
    virtual void showFileBrowserPermissionDialog(BoolHandler handler) = 0;
    virtual void showEndSessionConfirmationDialog(BoolHandler handler) = 0;
    virtual void showJoinSessionDialog(JoinSessionHandler handler) = 0;
    // Opens a web address (http or https only) in the customer's browser.
    virtual void openUrl(std::string const& url) = 0;
    virtual void sharedScreenChanged(interprocess::ipcmessages::DisplayChanged const& display) = 0;
    virtual void forcePauseCustomerScreenSharing() = 0;
    virtual void setPauseButtonStatus(bool enabled) = 0;
    virtual void setFileSendingEnabled(bool enabled) = 0;
    virtual void AllPermissionsGranted() = 0;
    virtual void PermissionsMissing() = 0;
    virtual void PermissionGranted(interprocess::ipcmessages::PermissionsGranted::PermissionType type) = 0;
    virtual IChatWindow* getChatWindow() = 0;
    // Null until the windows have been built.
    virtual IVoIpCallDialog* getVoIpCallDialog() = 0;
    // The machine goes down: closing no longer asks the customer.
    virtual void onRebooting() = 0;
    virtual void onCloseRequest(UiCloseType type) = 0;
};

// What the start-up tells the View.
struct UiParams {
    bool chatEnabled = false; // the chat window, else the legacy window
    bool chatMessageSendingDisabled = false;
    bool showSecondaryLogo = false;
    std::uint32_t applicationType = 0; // the service's role; unused by the View
};

class CocoaAppletUiProvider : public IAppletUiProvider {
public:
    // The View over the process's application delegate. Needs the Qt
    // application object; the scheduler is not used.
    static std::unique_ptr<IAppletUiProvider> create(std::wstring const& locale, common::ITaskScheduler& scheduler,
                                                     UiParams params);
};

} // namespace corvale::ui
