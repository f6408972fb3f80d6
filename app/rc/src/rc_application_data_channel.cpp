// The application's side of the data channel: the console's messages, the
// ping and the two reliability tests.
#include <cmath>

#include "common/logging/ilogger.h"
#include "common/metrics/metrics_collector.h"
#include "common/metrics/tags.h"
#include "common/taskscheduler/itask_queue.h"
#include "interprocess/messages/ipcmessages.h"
#include "protocol/data_channel.h"
#include "protocol/schema/data_channel_generated.h"
#include "rc/rc_application.h"
#include "rc_application_send.h"
#include "service-runtime/settings/build_settings.h"

namespace rc {

namespace ipc = interprocess::ipcmessages;
namespace ConsoleToApplet = KinloProtocol::Channels::ConsoleToApplet;

RCApplication::PingSettings RCApplication::clampedPingSettings(std::uint32_t period, std::uint32_t timeout)
{
    // Period and timeout are clamped separately, then maxPings is timeout divided by period,
    // rounded up. Example: period 1000 and timeout 2500 give (2500+999)/1000 = 3, if both lie
    // within the bounds.
    PingSettings settings;
    settings.period = std::clamp(period, kMinPingPeriod, kMaxPingPeriod);
    settings.timeout = std::clamp(timeout, kMinPingTimeout, kMaxPingTimeout);
    settings.maxPings = (settings.timeout + settings.period - 1) / settings.period;
    return settings;
}

void RCApplication::onDataChannelOpened()
{
    _logger->info("data channel opened, media controller state: %s", toString(_mediaControllerState));
    // The flag is set before startDataChannelPing, which does nothing while the channel is closed.
    _dataChannelOpen = true;
    startDataChannelPing();
    // The message to the console depends on the capture state. Not yet started or stopped sends no
    // displays. Started announces the displays. Paused only halts stream sending and capture.
    switch (_mediaControllerState) {
    case MediaControllerState::Initialization:
    case MediaControllerState::ScreenCapturingStopped:
        if (_mediaSessionController)
            _mediaSessionController->stopLocalStreamSending();
        if (_screenCapturer)
            _screenCapturer->pauseCapturing();
        sendNoDisplays(static_cast<int>(ipc::ScreenShare::State::CustomerEnded));
        break;
    case MediaControllerState::ScreenCapturingStarted:
        sendDisplayChanged(static_cast<int>(ipc::ScreenShare::State::CustomerStarted));
        break;
    case MediaControllerState::ScreenCapturingPaused:
        if (_mediaSessionController)
            _mediaSessionController->stopLocalStreamSending();
        if (_screenCapturer)
            _screenCapturer->pauseCapturing();
        break;
    }
}

void RCApplication::onDataChannelClosed()
{
    // _messageReceived is cleared so a later reopen starts the tests from silence.
    sendNoDisplays(static_cast<int>(ipc::ScreenShare::State::CustomerEnded));
    _logger->debug("data channel closed");
    stopDataChannelPing();
    _dataChannelOpen = false;
    _messageReceived = false;
}

void RCApplication::onDataChannelMessage(const char* text)
{
    // Null text and the simulated broken channel both return before _messageReceived is set, so
    // neither counts as traffic for the ping tests.
    if (_ignoreIncoming || text == nullptr)
        return;
    // Any non-null message counts as traffic, even one that fails to parse below.
    _messageReceived = true;
    const auto console = protocol::readConsoleMessage(text, *_metricsCollector);
    if (!console)
        return;
    auto const& message = console->message();
    switch (message.content_type()) {
    case ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteCommands_SelectMonitor:
    case ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteCommands_SetActiveMonitors:
        processMonitorSelectionMessage(message);
        break;
    case ConsoleToApplet::Payload_Pong:
        // Only the first pong becomes a metric; later pongs still count as traffic through
        // _messageReceived.
        if (!_pongRecorded) {
            common::metrics::Record pong(common::metrics::Tag::Health::DataChannelPong);
            pong.add("version", std::string(common::util::programVersion()));
            _metricsCollector->addRecord(std::move(pong));
            _pongRecorded = true;
        }
        break;
    case ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteCommands_SendSpecialKeystroke: {
        // Every special keystroke is latched before the check. A non-zero keystroke stops here; a
        // null payload or keystroke 0 is applied as Ctrl+Alt+Del.
        dataChannelMessageToLatch(&message, false);
        auto const* keystroke = message.content_as_KinloProtocol_RemoteControl_RemoteCommands_SendSpecialKeystroke();
        if (keystroke != nullptr && keystroke->keystroke() != 0)
            break;
        if (_userInputApplier) {
            _logger->info("CtrlAltDel message received");
            _userInputApplier->applyCtrlAltDel();
        } else {
            _logger->warning("CtrlAltDel message received, but no user input applier is set");
        }
        break;
    }
    case ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteCommands_AnnotateNextFrame:
        // Annotation requests are latched with force set and never reach the applier.
        dataChannelMessageToLatch(&message, true);
        break;
    case ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteAudio_SetCaptureState:
        _logger->warning("Cannot set Desktop Audio Capture state! The feature is not supported!");
        break;
    case ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteAudio_SetCaptureVolume:
        _logger->warning("Cannot set Desktop Audio Capture volume! The feature is not supported!");
        break;
    case ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteAudio_SetRemoteSpeakerMute:
        _logger->warning("Cannot set Desktop Audio Capture remote speaker volume! The feature is not supported!");
        break;
    default:
        // Every other payload, input included, is latched and applied only when an applier exists;
        // without one it is dropped.
        if (_userInputApplier) {
            dataChannelMessageToLatch(&message, false);
            _userInputApplier->onDataChannelMessage(&message);
        }
        break;
    }
}

void RCApplication::dataChannelMessageToLatch(ConsoleToApplet::Message const* message, bool force)
{
    _messageLatcher.dataChannelMessageToLatch(message, force, _keyboardShortcuts.get());
}

bool RCApplication::sendOnDataChannel(std::string const& text)
{
    // Returns false when there is no media session, and the first ping task then skips its count
    // and metric.
    return _mediaSessionController && _mediaSessionController->sendMessageOnDataChannel(text.c_str());
}

void RCApplication::sendPing()
{
    sendOnDataChannel(protocol::pingText());
}

void RCApplication::sendMonitorList()
{
    if (_screenCapturer)
        sendOnDataChannel(_screenCapturer->getMonitorInfo().getAsFlatBufferBase64String());
}

void RCApplication::startDataChannelPing()
{
    _logger->debug("Starting DataChannel Ping");
    // A start while the channel is closed has no effect; onDataChannelOpened calls this again once
    // the channel opens.
    if (!_dataChannelOpen) {
        _logger->warning("Datachannel is not connected, dont send any pings.");
        return;
    }
    // Either task id being set means a test is already ticking, and a second start would schedule
    // duplicate ticks.
    if (_initialTestTask != common::kNoTaskId || _reliabilityTestTask != common::kNoTaskId) {
        _logger->debug("Datachannel reliable test is already running.");
        return;
    }
    _pingCount = 0;
    _messageReceived = false;
    // The first ping goes out at once and is counted only if it was actually sent; the initial
    // test then ticks every kInitialTestPeriod.
    _dataChannelTasks->push([this](bool&, std::size_t) {
        if (!sendOnDataChannel(protocol::pingText()))
            return;
        ++_pingCount;
        common::metrics::Record ping(common::metrics::Tag::Health::DataChannelPing);
        ping.add("version", std::string(common::util::programVersion())).add("pingCount", _pingCount);
        _metricsCollector->addRecord(std::move(ping));
    });
    _initialTestTask = _dataChannelTasks->push([this](bool& reschedule, std::size_t) { initialTestTick(reschedule); },
                                               kInitialTestPeriod);
}

void RCApplication::initialTestTick(bool& reschedule)
{
    // Any message received during the initial test proves the channel. The monitor list is sent,
    // the counters reset, and the steady reliability test takes over.
    if (_messageReceived) {
        _logger->debug("Datachannel is reliable after %u number of pings", _pingCount);
        _pingCount = 0;
        _messageReceived = false;
        sendMonitorList();
        _initialTestTask = common::kNoTaskId;
        startReliabilityTest();
        return;
    }
    sendPing();
    ++_pingCount;
    _logger->debug("DataChannelTestPing sent. Ping count: %u", _pingCount);
    // After kInitialTestPings silent ticks the service gets a fatal error; _initFailed limits this
    // report to once.
    if (_pingCount >= kInitialTestPings && !_initFailed) {
        common::metrics::Record unreliable(common::metrics::Tag::Health::DataChannelUnreliable);
        unreliable.add("pingCount", _pingCount);
        _metricsCollector->addRecord(std::move(unreliable));
        send(ipc::FatalError{ipc::FatalError::Type::DataChannelInitFailed, ipc::FatalError::Component::RemoteControl,
                             ipc::FatalError::RequiredAction::Restart, "Datachannel cannot be initialized!"});
        _initFailed = true;
        _logger->debug("Reliability test stopped, session init failed");
        _initialTestTask = common::kNoTaskId;
        return;
    }
    reschedule = true;
}

void RCApplication::startReliabilityTest()
{
    _logger->debug("Starting DataChannel Reliability Test");
    // The tick interval follows the current ping period; applyPingSettings restarts this task when
    // the period changes.
    _reliabilityTestTask = _dataChannelTasks->push(
        [this](bool& reschedule, std::size_t) { reliabilityTestTick(reschedule); },
        std::chrono::milliseconds(_ping.period));
}

void RCApplication::reliabilityTestTick(bool& reschedule)
{
    // Traffic within a period resets the count, so a failure needs maxPings silent periods in a
    // row. With maxPings 3, three ticks send pings and the fourth reports the loss.
    if (_messageReceived) {
        _logger->trace("Data Channel is still reliable. Ping count: %u", _pingCount);
        _pingCount = 0;
        _messageReceived = false;
        reschedule = true;
        return;
    }
    if (_pingCount < _ping.maxPings) {
        sendPing();
        _logger->trace("No datachannel traffic, sending ping to test connection. Ping Count: %u", _pingCount);
        ++_pingCount;
        reschedule = true;
        return;
    }
    common::metrics::Record unreliable(common::metrics::Tag::Health::DataChannelUnreliable);
    unreliable.add("pingCount", _pingCount);
    _metricsCollector->addErrorRecord(std::move(unreliable));
    send(ipc::FatalError{ipc::FatalError::Type::DataChannelConnectionLost, ipc::FatalError::Component::RemoteControl,
                         ipc::FatalError::RequiredAction::Restart, "Datachannel connection became unreliable!"});
    _logger->debug("Reliability test stopped, connection lost");
    // The task is not rescheduled, so the test stays stopped until startDataChannelPing runs
    // again.
    _reliabilityTestTask = common::kNoTaskId;
}

void RCApplication::stopDataChannelPing()
{
    if (_initialTestTask != common::kNoTaskId) {
        // Both ids are cleared whether or not cancel succeeded; a failed cancel trips only the
        // assertion, which is active only when assertions are compiled in.
        if (_dataChannelTasks->cancel(_initialTestTask))
            _logger->debug("Reliability test cancelled in session init.");
        else
            BOOST_ASSERT_MSG(false, "Initial reliability test could not be cancelled");
    }
    if (_reliabilityTestTask != common::kNoTaskId) {
        if (_dataChannelTasks->cancel(_reliabilityTestTask))
            _logger->debug("Reliability test cancelled.");
        else
            BOOST_ASSERT_MSG(false, "Reliability test could not be cancelled");
    }
    _initialTestTask = common::kNoTaskId;
    _reliabilityTestTask = common::kNoTaskId;
}

void RCApplication::applyPingSettings(std::uint32_t period, std::uint32_t timeout)
{
    // A request identical to the stored values does nothing.
    if (period == _ping.period && timeout == _ping.timeout)
        return;
    const auto previousPeriod = _ping.period;
    const auto settings = clampedPingSettings(period, timeout);
    // The warnings compare the raw request with the bounds, while _ping takes the clamped values.
    if (period < kMinPingPeriod)
        _logger->warning("Minimum datachannel ping period is %u ms", kMinPingPeriod);
    if (period > kMaxPingPeriod)
        _logger->warning("Maximum datachannel ping period is %u ms", kMaxPingPeriod);
    if (timeout < kMinPingTimeout)
        _logger->warning("Minimum datachannel timeout is %u ms", kMinPingTimeout);
    if (timeout > kMaxPingTimeout)
        _logger->warning("Maximum datachannel timeout is %u ms", kMaxPingTimeout);
    // With a positive timeout below the period, rounding up gives maxPings 1.
    if (settings.timeout < settings.period)
        _logger->warning("Datachannel timeout %u ms is less than the ping period %u ms", settings.timeout,
                         settings.period);
    _ping = settings;
    _logger->debug("Set ping period to %u ms, timeout to %u ms, max ping is %u", _ping.period, _ping.timeout,
                   _ping.maxPings);
    // Only a period change restarts a running reliability test, so the new interval takes effect;
    // a timeout change only alters maxPings for the ticks that follow.
    if (period != previousPeriod && _reliabilityTestTask != common::kNoTaskId) {
        _dataChannelTasks->cancel(_reliabilityTestTask);
        startReliabilityTest();
    }
}

} // namespace rc
