#include "rc/user_input_applier.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "common/taskscheduler/itask_queue.h"
#include "common/util/encoding.h"
#include "protocol/schema/data_channel_generated.h"

namespace rc {

namespace {

namespace Console = KinloProtocol::Channels::ConsoleToApplet;
namespace Mouse = KinloProtocol::RemoteControl::MouseEvents;
namespace Keyboard = KinloProtocol::RemoteControl::KeyboardEvents;

constexpr std::int32_t kLastPosition = std::numeric_limits<std::int32_t>::max();
// Transport key codes.
constexpr std::uint32_t kNumLock = 112;
constexpr std::uint32_t kLeftControl = 98;
constexpr std::uint32_t kV = 85;
// The Unicode method of the keyboard host, without a console system.
constexpr std::uint32_t kUnicodeAction = 4;

// The numeric keypad's keys and the characters they type in character mode.
std::optional<char> keypadCharacter(std::uint32_t transportKeyCode)
{
    switch (transportKeyCode) {
    case 109:
        return '0';
    case 94:
        return '1';
    case 95:
        return '2';
    case 96:
        return '3';
    case 77:
        return '4';
    case 78:
        return '5';
    case 79:
        return '6';
    case 60:
        return '7';
    case 61:
        return '8';
    case 62:
        return '9';
    case 110:
        return '.';
    default:
        return std::nullopt;
    }
}

const char* buttonName(IUserInputApplier::MouseButton button)
{
    switch (button) {
    case IUserInputApplier::Left:
        return "Left";
    case IUserInputApplier::Right:
        return "Right";
    case IUserInputApplier::Middle:
        return "Middle";
    }
    return "Unknown";
}

CQVXMouseEventArgs::TMouseButton serverButton(IUserInputApplier::MouseButton button)
{
    switch (button) {
    case IUserInputApplier::Left:
        return CQVXMouseEventArgs::mbLeft;
    case IUserInputApplier::Right:
        return CQVXMouseEventArgs::mbRight;
    case IUserInputApplier::Middle:
        return CQVXMouseEventArgs::mbMiddle;
    }
    return CQVXMouseEventArgs::mbNone;
}

// `origin` plus the share `fraction` (-1 to 1) of `extent`, cut toward zero;
// none for a share that is no number. Far beyond the desktop it stops at
// the ends of the coordinates' range.
std::optional<std::int32_t> scale(std::int32_t origin, std::int32_t extent, float fraction)
{
    double const offset = static_cast<double>(static_cast<float>(std::abs(static_cast<double>(extent)))) *
                          ((static_cast<double>(fraction) + 1.0) * 0.5);
    if (!std::isfinite(offset))
        return std::nullopt;
    double const position = std::trunc(static_cast<double>(origin) + std::trunc(offset));
    return static_cast<std::int32_t>(std::clamp(position, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                                static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

} // namespace

UserInputApplier::UserInputApplier(std::unique_ptr<common::ITaskQueue> queue,
                                   std::unique_ptr<IQVXTerminalInputServer> server)
    : queue_(std::move(queue)), server_(std::move(server))
{
}

UserInputApplier::~UserInputApplier()
{
    deInit();
    // The concurrent-control check must not run on a half-gone applier.
    if (queue_)
        queue_->finish(common::EMPTY_TASK, true);
    queue_.reset();
    hotkeyHandler_ = nullptr;
    monitors_.clear();
    server_.reset();
}

bool UserInputApplier::init()
{
    if (initialised_)
        return true;
    if (server_) {
        running_ = server_->Start();
        if (!running_) {
            logger_.error("initialized - IQVXTerminalInputServer->Start() failed!");
            return false;
        }
    } else {
        running_ = true;
    }
    logger_.info("initialized");
    initialised_ = true;
    if (!localInputEnabled_)
        enableLocalInput(false, true);
    if (server_)
        server_->LegacySwapAltCmdKeys(false);
    logger_.debug("LegacySwapAltCmdKeys switched false");
    return ignoreUserInputApplyWhenLocalUserIsActive(true);
}

void UserInputApplier::deInit()
{
    if (!initialised_)
        return;
    setAgentInputLogging(false);
    if (running_) {
        releaseAllPressedButtons();
        if (!localInputEnabled_)
            enableLocalInput(true, true);
        if (server_)
            server_->Stop();
        running_ = false;
    }
    logger_.info("DeInit succeed!");
    initialised_ = false;
}

void UserInputApplier::setScreenRect(std::vector<common::MonitorData> const& monitors)
{
    if (monitors.empty()) {
        logger_.trace("Set empty screen rect");
        monitors_.clear();
        left_ = top_ = right_ = bottom_ = 0;
        return;
    }
    monitors_ = monitors;
    auto const& first = monitors.front().rect;
    left_ = first._left, top_ = first._top, right_ = first._right, bottom_ = first._bottom;
    for (auto const& monitor : monitors) {
        left_ = std::min(left_, monitor.rect._left);
        top_ = std::min(top_, monitor.rect._top);
        right_ = std::max(right_, monitor.rect._right);
        bottom_ = std::max(bottom_, monitor.rect._bottom);
    }
}

bool UserInputApplier::refusedByLocalInput(QVXRESULT result)
{
    if (result != QVX_E_TIS_LOCAL_INPUT || !ignoreWhenLocalActive_)
        return false;
    concurrentControlRefused();
    return true;
}

void UserInputApplier::concurrentControlRefused()
{
    refusedSinceCheck_ = true;
    if (concurrentControlActive_)
        return;
    if (auto* delegate = getDelegate())
        delegate->onCustomerControllingAction(true);
    logger_.info("Agent and customer concurrent control started");
    concurrentControlActive_ = true;
    queue_->push(
        [this](bool& reschedule, std::size_t) {
            if (refusedSinceCheck_) {
                reschedule = true;
            } else {
                if (auto* delegate = getDelegate())
                    delegate->onCustomerControllingAction(false);
                logger_.info("Agent and customer concurrent control ended");
                concurrentControlActive_ = false;
            }
            refusedSinceCheck_ = false;
        },
        kConcurrentControlCheck, common::ITaskQueue::TaskPriority::Normal);
}

bool UserInputApplier::applyKeyboardKey(std::uint32_t unicodeChar, std::uint32_t transportKeyCode, bool pressDown)
{
    if (!accepting())
        return false;
    if (transportKeyCode == kNumLock && pressDown)
        numpadMode_ = !numpadMode_; // the key itself is sent too
    if (numpadMode_) {
        if (auto const character = keypadCharacter(transportKeyCode)) {
            unicodeChar = static_cast<std::uint32_t>(*character);
            transportKeyCode = 0;
        }
    }
    return generateKeyboardEvent(
        CQVXKeyboardEventArgs(kUnicodeAction + (pressDown ? 1 : 0), transportKeyCode, unicodeChar, 0, false));
}

bool UserInputApplier::applyNativeKeyHookKey(std::uint32_t action, std::uint32_t key, std::uint32_t character,
                                             std::uint32_t modifier)
{
    if (!accepting())
        return false;
    return generateKeyboardEvent(CQVXKeyboardEventArgs(action, key, character, modifier, false));
}

bool UserInputApplier::generateKeyboardEvent(CQVXKeyboardEventArgs const& args)
{
    if (!server_)
        return true;
    QVXRESULT const result = server_->GenerateKeyboardEvent(args);
    if (result == QVX_OK || refusedByLocalInput(result))
        return true;
    logger_.warning("ApplyKeyboardKey failed: action = {}, key = {}, character = {}, modifier = {}, QVXERROR = {}",
                    args.action, args.key, args.character, args.modifier, result);
    return false;
}

bool UserInputApplier::applyCtrlAltDel()
{
    if (!accepting())
        return false;
    auto* delegate = getDelegate();
    if (!delegate)
        return false;
    delegate->onUserInputApplierRequestCtrlAltDel();
    return true;
}

bool UserInputApplier::applyPasteEvent()
{
    // Control+V: the paste of X applications (the Command key is Super here,
    // and Super+V pastes nothing).
    applyKeyboardKey(0, kLeftControl, true);
    applyKeyboardKey(0, kV, true);
    applyKeyboardKey(0, kV, false);
    return applyKeyboardKey(0, kLeftControl, false);
}

bool UserInputApplier::applyMouseMove(std::int32_t x, std::int32_t y)
{
    if (!accepting())
        return false;
    if (!server_)
        return true;
    QVXRESULT const result =
        server_->GenerateMouseEvent(CQVXMouseEventArgs(x, y, CQVXMouseEventArgs::maMove, CQVXMouseEventArgs::mbNone, false));
    if (result == QVX_OK) {
        lastX_ = x;
        lastY_ = y;
        return true;
    }
    if (refusedByLocalInput(result))
        return true;
    logger_.error("ApplyMouseMove failed: posX = {}, posY = {}, QVXERROR = {}", x, y, result);
    return false;
}

bool UserInputApplier::applyMouseKey(MouseButton button, bool pressDown, std::int32_t x, std::int32_t y)
{
    if (!accepting())
        return false;
    if (!server_)
        return true;
    CQVXMouseEventArgs const args(x == kLastPosition ? lastX_ : x, y == kLastPosition ? lastY_ : y,
                                  pressDown ? CQVXMouseEventArgs::maButtonDown : CQVXMouseEventArgs::maButtonUp,
                                  serverButton(button), false);
    QVXRESULT const result = server_->GenerateMouseEvent(args);
    if (result == QVX_OK || refusedByLocalInput(result))
        return true;
    logger_.error("ApplyMouseKey failed: button = {}, pressDown = {}, posX = {}, posY = {}, QVXERROR = {}",
                  buttonName(button), pressDown, x, y, result);
    return false;
}

bool UserInputApplier::applyMouseWheel(std::int32_t delta)
{
    if (!accepting())
        return false;
    if (!server_)
        return true;
    QVXRESULT const result =
        server_->GenerateMouseEvent(CQVXMouseEventArgs(0, delta, CQVXMouseEventArgs::maWheel, CQVXMouseEventArgs::mbNone, false));
    if (result == QVX_OK || refusedByLocalInput(result))
        return true;
    logger_.error("ApplyMouseWheel failed: delta = {}, QVXERROR = {}", delta, result);
    return false;
}

bool UserInputApplier::ignoreUserInputApplyWhenLocalUserIsActive(bool ignore)
{
    if (!initialised_ || !isRunning())
        return false;
    ignoreWhenLocalActive_ = ignore;
    if (server_)
        server_->EnableOverrideFunction(ignore);
    return true;
}

bool UserInputApplier::releaseAllPressedButtons()
{
    if (!accepting())
        return false;
    if (!server_)
        return true;
    if (!server_->ReleaseAllRemotelyPressedButtons()) {
        logger_.error("ReleaseAllPressedButtons failed");
        return false;
    }
    return true;
}

void UserInputApplier::enableLocalInput(bool enable, bool store)
{
    if (store)
        localInputEnabled_ = enable;
    if (!accepting())
        return;
    logger_.info("{} local input", enable ? "Enable" : "Disable");
    logger_.trace("EnableLocalInput: enable = {}, override: {} ", enable, ignoreWhenLocalActive_);
    if (server_)
        server_->EnableLocalInput(enable);
}

void UserInputApplier::pause()
{
    ++pauseCount_;
    enableLocalInput(true, false);
    paused_ = true;
}

void UserInputApplier::resume(bool force)
{
    if (force || pauseCount_ <= 0) {
        pauseCount_ = 0;
        paused_ = false;
    } else if (--pauseCount_ == 0) {
        paused_ = false;
    }
    if (!localInputEnabled_)
        enableLocalInput(false, true);
}

bool UserInputApplier::setAgentInputLogging(bool)
{
    return true;
}

void UserInputApplier::onDataChannelMessage(Console::Message const* message)
{
    if (!message)
        return;
    switch (message->content_type()) {
    case Console::Payload_FirstConsoleCommand:
    case Console::Payload_SecondConsoleCommand:
        return;
    case Console::Payload_KinloProtocol_RemoteControl_MouseEvents_MouseEvent:
        if (auto const* event = message->content_as_KinloProtocol_RemoteControl_MouseEvents_MouseEvent())
            return processMouseEvent(*event);
        break;
    case Console::Payload_KinloProtocol_RemoteControl_KeyboardEvents_CharacterEvent:
        if (auto const* event = message->content_as_KinloProtocol_RemoteControl_KeyboardEvents_CharacterEvent())
            return processCharacterEvent(*event);
        break;
    case Console::Payload_KinloProtocol_RemoteControl_KeyboardEvents_VirtualKeyEvent:
        if (auto const* event = message->content_as_KinloProtocol_RemoteControl_KeyboardEvents_VirtualKeyEvent()) {
            applyKeyboardKey(0, static_cast<std::uint32_t>(static_cast<std::int32_t>(event->key())), event->type() == 0);
            return;
        }
        break;
    case Console::Payload_KinloProtocol_RemoteControl_KeyboardEvents_NativeKeyHookEvent:
        if (auto const* event = message->content_as_KinloProtocol_RemoteControl_KeyboardEvents_NativeKeyHookEvent()) {
            applyNativeKeyHookKey(event->action(), event->key(), event->character(), event->modifier());
            return;
        }
        break;
    default:
        break;
    }
    logger_.warning("Unhandled datachannel message!!!");
}

std::optional<UserInputApplier::Point> UserInputApplier::desktopPoint(float x, float y) const
{
    auto const px = scale(left_, right_ - left_, x);
    auto const py = scale(top_, bottom_ - top_, y);
    if (!px || !py)
        return std::nullopt;
    Point const point{*px, *py};
    if (monitors_.size() >= 2) {
        bool const onAMonitor = std::any_of(monitors_.begin(), monitors_.end(), [&](common::MonitorData const& monitor) {
            auto const& rect = monitor.rect;
            return rect._left <= point.x && point.x <= rect._right && rect._top <= point.y && point.y <= rect._bottom;
        });
        if (!onAMonitor)
            return std::nullopt;
    }
    return point;
}

void UserInputApplier::processMouseEvent(Mouse::MouseEvent const& event)
{
    if (!event.position())
        return; // a message without a position is not applied
    auto const point = desktopPoint(event.position()->x(), event.position()->y());
    if (!point)
        return;
    switch (event.type()) {
    case 0:
        applyMouseMove(point->x, point->y);
        break;
    case 1:
    case 2:
        applyMouseKey(Left, event.type() == 1, point->x, point->y);
        break;
    case 4:
    case 5:
        applyMouseKey(Right, event.type() == 4, point->x, point->y);
        break;
    case 7:
    case 8:
        applyMouseKey(Middle, event.type() == 7, point->x, point->y);
        break;
    case 10:
        if (event.delta() < 0)
            applyMouseWheel(1);
        else if (event.delta() > 0)
            applyMouseWheel(-1);
        break;
    default:
        break;
    }
}

void UserInputApplier::processCharacterEvent(Keyboard::CharacterEvent const& event)
{
    if (!event.utf8char())
        return;
    std::wstring const characters = common::util::toWideString(event.utf8char()->str());
    if (characters.empty())
        return;
    auto const character = static_cast<std::uint32_t>(characters.front());
    applyKeyboardKey(character, 0, true);
    applyKeyboardKey(character, 0, false);
}

} // namespace rc
