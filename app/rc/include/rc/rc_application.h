#pragma once
// The application object of the remote-control process.
//
// It connects to the service that started the process (the role named by
// "ApplicationType": "Attended", "Unattended", ...), checks the privacy
// permissions and reports them (PermissionsMissing, PermissionsGranted per
// permission, AllPermissionsGranted), and turns the service's messages into
// actions: start requests, quit, the input-fail state, diagnostics, the
// input pause, screen blanking and the desktop pictures. It owns the
// permission requester, the client desktop, the screen blanker and the frame
// transformer for its whole life.
//
// Remote control (a start request once every permission is granted) builds,
// in this order, the frames around the shared screens, the input applier,
// the keyboard shortcuts, the screen capturer and the media session; the
// service's media offers wait until a media session exists. The technician's
// console then speaks over the data channel: input, monitor selection and
// pongs come in; pings and the monitor list go out. A ping test tells the
// service when the channel stays silent: 120 unanswered pings at 500 ms
// after it opens (FatalError type 3, once), or the timeout of the ping
// settings once it has been answered (FatalError type 4).
//
// Capture is made anew 1000 ms after a display change, a monitor-mode change
// or a capturer switch; one re-creation is pending at a time.
//
// The service connection: a lost connection, and every failed attempt, makes
// it connect again at once; one hour after the last loss (or after
// construction, when it never connected) it gives up and quits.
//
// quit() cleans the desktop up, stops the media session, tears the pieces
// down on the "RcApplication" queue, closes the service connection and quits
// the scheduler with 0.
//
// Everything runs on the main thread: interprocess notifications on
// "IpcController", permission reports on "permissionRequester", its own work
// on "RcApplication", the ping tests on "DataChannel".

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "common/application/application_type.h"
#include "common/util/retry_pause.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/types/monitor_data.h"
#include "interprocess/types/resolution.h"
#include "rc/media/media_session_controller.h"
#include "rc/screen_capturer.h"
#include "rc/trailer/data_channel_message_latcher.h"
#include "rc/trailer/frame_transformer.h"
#include "rc/ui_controller.h"
#include "rc/user_input_applier.h"

namespace common {
class ILogger;
class IParams;
class ITaskQueue;
class ITaskScheduler;
namespace events {
class IEventBus;
}
namespace metrics {
class IMetricsCollector;
}
} // namespace common

namespace interprocess::ipcmessages {
struct DiagCommand;
struct ScreenShare;
struct SetVideoSettings;
struct StartRemoteControlRequest;
} // namespace interprocess::ipcmessages

namespace KinloProtocol::Channels::ConsoleToApplet {
struct Message;
}

namespace qvxmedialib {
struct ProxyInfo;
}

namespace rc {

class IClientDesktop;
class IKeyboardShortcuts;
class IPermissionRequester;
class IScreenBlanker;

// What tests replace; an empty member means the production part.
struct RCApplicationOptions {
    // The wall clock of the service-loss rule.
    std::function<std::chrono::system_clock::time_point()> now;
    // The pauses between the attempts to reach a lost service: the first at once.
    common::util::RetryPause serviceRetry{std::chrono::milliseconds(100), std::chrono::seconds(3)};
    // The requester, given its queue "permissionRequester".
    std::function<std::unique_ptr<IPermissionRequester>(std::unique_ptr<common::ITaskQueue>)> permissionRequester;
    std::function<std::unique_ptr<IClientDesktop>(MediaSessionControllerDelegate&, common::IParams&)> clientDesktop;
    common::events::IEventBus* eventBus = nullptr; // the process's bus
    // The parts of remote control: the frames (given "UiController"), the
    // input applier (given "UserInput"), the capturer, the media session
    // (given "MediaSession" and what the controller needs).
    std::function<std::unique_ptr<IUIController>(std::unique_ptr<common::ITaskQueue>)> uiController;
    std::function<std::unique_ptr<IUserInputApplier>(std::unique_ptr<common::ITaskQueue>)> userInputApplier;
    std::function<CreateResult(IScreenCapturerDelegate*, common::IParams const&)> screenCapturer;
    std::function<std::unique_ptr<IMediaSessionController>(std::unique_ptr<common::ITaskQueue>, IDataChannelHandler&,
                                                           std::shared_ptr<qvxmedialib::ProxyInfo>, common::IParams&,
                                                           FrameTransformer&, bool startPaused)>
        mediaSessionController;
    // Wakes the display up; false when it could not.
    std::function<bool()> wakeDisplay;
};

class RCApplication final : public IUserInputApplierDelegate,
                            public MediaSessionControllerDelegate,
                            public IScreenCapturerDelegate,
                            public IUIControllerDelegate,
                            public IDataChannelHandler,
                            public interprocess::IIpcControllerClient {
public:
    // How long the process waits for a lost service.
    static constexpr std::chrono::hours kServiceWait{1};
    // Media offers kept while no media session exists (the oldest go first).
    static constexpr std::size_t kMaxPendingMediaOffers = 16;
    // The delay of a capture re-creation, and of its retries.
    static constexpr std::chrono::milliseconds kCaptureRecreationDelay{1000};
    // The ping test after the channel opens: its period, and the silent pings
    // after which the channel counts as broken.
    static constexpr std::chrono::milliseconds kInitialTestPeriod{500};
    static constexpr std::uint32_t kInitialTestPings = 120;
    // The bounds of the ping settings, in ms.
    static constexpr std::uint32_t kMinPingPeriod = 500;
    static constexpr std::uint32_t kMaxPingPeriod = 20000;
    static constexpr std::uint32_t kMinPingTimeout = 3000;
    static constexpr std::uint32_t kMaxPingTimeout = 120000;

    enum class MediaControllerState : int {
        Initialization = 0,
        ScreenCapturingStarted = 1,
        ScreenCapturingStopped = 2, // paused by the technician
        ScreenCapturingPaused = 3,  // paused by the customer, or started paused
    };
    // How capture listeners reach the media session.
    enum class CaptureListenerMode : int {
        PerMonitor = 0,           // every listener is handed on
        SharedSink = 1,           // the first listener is handed on
        SharedSinkRegistered = 2, // it was; later ones are ignored
    };

    // The ping settings in force, in ms, and how many periodic ticks may go
    // silent.
    struct PingSettings {
        std::uint32_t period = 5000;
        std::uint32_t timeout = 15000;
        std::uint32_t maxPings = 3;

        friend bool operator==(PingSettings const&, PingSettings const&) = default;
    };
    // The settings a request (period, timeout) gives, clamped to the bounds.
    static PingSettings clampedPingSettings(std::uint32_t period, std::uint32_t timeout);

    // The stream size a video setting asks for: `max` is the largest stream,
    // `activeSizes` the sizes of the shared displays (level 0 scales by them).
    // Nullopt when the request would enlarge the stream.
    static std::optional<common::shapes::Resolution>
    videoSettingsTarget(interprocess::ipcmessages::SetVideoSettings const& settings,
                        common::shapes::Resolution const& max,
                        std::vector<common::shapes::Resolution> const& activeSizes);

    RCApplication(common::ITaskScheduler& scheduler, common::IParams& params,
                  interprocess::IIpcController& ipcController, RCApplicationOptions options = {});
    ~RCApplication() override;
    RCApplication(RCApplication const&) = delete;
    RCApplication& operator=(RCApplication const&) = delete;

    // Starts capture, media and input for the session; false on failure.
    // True without capture too: the capture failure was reported already.
    bool startRemoteControl();
    void quit();
    bool areAllPermissionsGranted() const;

    // The largest stream the selected displays need, never below 1920 x 1080.
    common::shapes::Resolution getMaxStreamResolution() const;
    // The sizes of the shared displays (the all-monitors view standing for
    // every display); empty without a capturer.
    std::vector<common::shapes::Resolution> getActiveResolutions() const;

    MediaControllerState mediaControllerState() const { return _mediaControllerState; }
    PingSettings pingSettings() const { return _ping; }

    // MediaSessionControllerDelegate: a text that is already one message's JSON.
    void sendMessageToServiceProcess(std::string const& message) override;

    // IUserInputApplierDelegate
    void onUserInputApplierRequestCtrlAltDel() override;
    void onCustomerControllingAction(bool inProgress) override;

    // IScreenCapturerDelegate
    void screenCapturerDisplayChanged() override;
    void screenCapturerFallback() override;
    void captureListenerCreated(std::string const& label, qvxmedialib::IVideoCaptureListener* listener) override;
    void captureListenerDestroyed(std::string const& label) override;

    // IUIControllerDelegate
    void uiControllerDisplayChanged() override;

    // IDataChannelHandler
    void onDataChannelOpened() override;
    void onDataChannelClosed() override;
    void onDataChannelMessage(const char* message) override;

    // IIpcControllerClient
    void onIpcClientConnected(std::string const& name) override;
    void onIpcClientDisconnected(std::string const& name) override;
    void onIpcClientMessageReceived(common::ApplicationType const& from, std::string const& json) override;

private:
    template <class Message>
    void send(Message const& message, bool logged = true);
    void sendText(std::string const& text, bool logged);
    void connectToService();
    void onAllPermissionsGranted();
    void onPermissionMissing();
    void handleIpcMessage(std::string const& json);
    void onStartRemoteControlRequest(interprocess::ipcmessages::StartRemoteControlRequest const& request);
    void onInputFailStateRequest();
    void onDiagCommand(interprocess::ipcmessages::DiagCommand const& command);
    void onMediaOffer(std::string const& offer);
    void onForcePasteRequest();
    // The parts of remote control and the client desktop, in their teardown order.
    void destroyParts();
    void teardown();

    // Starting, pausing and stopping.
    IScreenCapturer::ResultCode createScreenCapture();
    void createMediaSessionController(common::shapes::Resolution const& resolution);
    void updateScreenRects();
    void wakeUpDisplayIfNeeded();
    void onScreenShare(interprocess::ipcmessages::ScreenShare const& share);
    void pauseStream(interprocess::ipcmessages::ScreenShare const& share);
    void resumeStream(interprocess::ipcmessages::ScreenShare const& share);
    void restartStream();
    // DisplayChanged with the captured rectangles; nothing when there are none.
    void sendDisplayChanged(int state);
    // DisplayChanged with no monitors.
    void sendNoDisplays(int state);
    std::uint32_t allMonitorId() const;

    // The data channel.
    void startDataChannelPing();
    void stopDataChannelPing();
    void applyPingSettings(std::uint32_t period, std::uint32_t timeout);
    void initialTestTick(bool& reschedule);
    void reliabilityTestTick(bool& reschedule);
    void startReliabilityTest();
    bool sendOnDataChannel(std::string const& text);
    void sendPing();
    void sendMonitorList();
    void dataChannelMessageToLatch(KinloProtocol::Channels::ConsoleToApplet::Message const* message, bool force);

    // Monitors.
    bool selectMonitors(std::vector<std::uint32_t> const& ids);
    void processMonitorSelectionMessage(KinloProtocol::Channels::ConsoleToApplet::Message const& message);
    void displayChanged();
    void recreateCapture(bool& reschedule);

    // Video settings and the capturer switch.
    void setVideoSettings(interprocess::ipcmessages::SetVideoSettings const& settings);
    void applyVideoSettings(interprocess::ipcmessages::SetVideoSettings const& settings);
    void restoreVideoSettings();
    void switchScreenCapture(ScreenCapturerType type);
    void switchCapture(bool& reschedule);

    common::IParams& _params;
    common::ITaskScheduler& _scheduler;
    common::ApplicationType _serviceType;
    RCApplicationOptions _options;
    std::unique_ptr<common::ILogger> _logger;
    std::unique_ptr<common::metrics::IMetricsCollector> _metricsCollector;
    std::unique_ptr<IScreenBlanker> _screenBlanker;
    FrameTransformer _frameTransformer;
    DataChannelMessageLatcher _messageLatcher;
    std::unique_ptr<IUIController> _uiController;
    std::unique_ptr<IUserInputApplier> _userInputApplier;
    std::unique_ptr<IKeyboardShortcuts> _keyboardShortcuts;
    std::unique_ptr<IScreenCapturer> _screenCapturer;
    std::unique_ptr<IMediaSessionController> _mediaSessionController;
    std::unique_ptr<IClientDesktop> _clientDesktop;
    bool _ignoreIncoming = false;
    bool _lastInputFailState = false;
    bool _inputFailStateUnsent = true;
    interprocess::IIpcController& _ipcController;
    std::unique_ptr<IPermissionRequester> _permissionRequester;
    std::list<boost::signals2::scoped_connection> _eventConnections;
    bool _quitting = false;
    bool _serviceConnected = false;
    std::function<std::chrono::system_clock::time_point()> _now;
    std::chrono::system_clock::time_point _serviceLostTime;

    // Remote control.
    std::vector<std::uint32_t> _selectedMonitorIds;
    bool _useDesktopDuplication = true;
    bool _rdpMinimized = false;
    CaptureListenerMode _captureListenerMode = CaptureListenerMode::SharedSink;
    std::vector<std::pair<std::string, qvxmedialib::IVideoCaptureListener*>> _pendingCaptureListeners;
    std::deque<std::string> _pendingMediaOffers;
    std::shared_ptr<qvxmedialib::ProxyInfo> _proxyInfo;
    bool _startPaused = false;
    bool _customerPaused = false;
    bool _inputPaused = false;
    MediaControllerState _mediaControllerState = MediaControllerState::Initialization;
    std::atomic<bool> _captureInitInProgress{false};
    // Remote control was started and has not quit: capture is wanted, also
    // while a re-creation has failed.
    bool _captureWanted = false;

    // The data channel.
    bool _dataChannelOpen = false;
    bool _messageReceived = false;
    bool _initFailed = false;
    bool _pongRecorded = false;
    std::uint32_t _pingCount = 0;
    PingSettings _ping;
    std::size_t _initialTestTask;
    std::size_t _reliabilityTestTask;

    std::unique_ptr<common::ITaskQueue> _tasks;
    std::unique_ptr<common::ITaskQueue> _dataChannelTasks;
};

// The state's name as logged; "Unknown State" for other values.
const char* toString(RCApplication::MediaControllerState state);

} // namespace rc
