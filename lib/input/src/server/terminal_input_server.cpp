#include "input/server/terminal_input_server.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "input/keyboard/host.h"
#include "input/keyboard/platform.h"
#include "input/runtime/clock.h"
#include "input/runtime/log_facility.h"
#include "input/runtime/reader_writer_lock.h"
#include "input/runtime/sync.h"
#include "input/runtime/thread.h"
#include "input/server/platform_part.h"

namespace {

using namespace QVXMouseFlags;

constexpr std::uint32_t kInfinite = 0xFFFFFFFF;
// Coalescing starts at this many queued events.
constexpr std::size_t kCoalesceFrom = 6;
constexpr std::uint64_t kOverrideMs = 2000;

// One queued request.
struct CQVXTerminalInputServerEvent {
    enum TEventType : std::uint32_t {
        etKeyboard = 0,
        etMouse = 3,
    };

    TEventType type = etKeyboard;
    std::uint32_t params[4] = {}; // keyboard: action, key, character, modifier; mouse: flags, x, y, data
    // Only for a caller that waits; it is set once the event is done with.
    std::shared_ptr<CQVXEvent> finished;
    // A release of a button the technician held: applied even when the
    // thread stops with it still queued.
    bool releaseAtStop = false;

    bool IsMove() const { return type == etMouse && (params[0] & kMove) != 0; }
    void MarkFinished()
    {
        if (finished)
            finished->Set();
    }
};
using EventPtr = std::unique_ptr<CQVXTerminalInputServerEvent>;

// The configuration lock's reader or writer side, for a scope.
template <bool Writer>
class ConfigLock {
public:
    explicit ConfigLock(CQVXReaderWriterLock& lock) : lock_(lock), thread_(CQVXUtility::GetCurrentQVXThreadID())
    {
        if constexpr (Writer)
            lock_.AcquireWriterLock(thread_, kInfinite);
        else
            lock_.AcquireReaderLock(thread_, kInfinite);
    }
    ~ConfigLock()
    {
        if constexpr (Writer)
            lock_.ReleaseWriterLock(thread_);
        else
            lock_.ReleaseReaderLock(thread_);
    }
    ConfigLock(ConfigLock const&) = delete;
    ConfigLock& operator=(ConfigLock const&) = delete;

private:
    CQVXReaderWriterLock& lock_;
    std::uint64_t thread_;
};
using ReadLock = ConfigLock<false>;
using WriteLock = ConfigLock<true>;

class CQVXTerminalInputServer final : public IQVXTerminalInputServer {
public:
    enum EInputThreadState : std::uint32_t {
        tsStopped = 0,
        tsStartRequested = 1,
        tsRunning = 2,
        tsStopping = 3,
    };

    explicit CQVXTerminalInputServer(Parts parts)
    {
        WriteLock lock(configLock_);
        host_ = parts.keyboardHost ? parts.keyboardHost() : nullptr;
        log_.SetObjectName(L"CQVXTerminalInputServer");
        platform_ = parts.platformPart ? parts.platformPart(*this) : nullptr;
    }

    ~CQVXTerminalInputServer() override
    {
        ReleaseAllRemotelyPressedButtons();
        // Not under the configuration lock: the thread takes it for each event.
        Stop();
        Wait();
        log_.Log(QVXLOG_DEBUG, L"Terminal Input Server stopped successfully.");
        // Releases queued after the thread ended still reach the window system.
        ApplyReleasesAndDropTheRest();
        {
            WriteLock lock(configLock_);
            std::lock_guard hostLock(hostMutex_);
            host_.reset();
        }
        {
            WriteLock lock(configLock_);
            platform_.reset();
        }
        log_.Log(QVXLOG_DEBUG, L"Terminal Input Server is destructed successfully.");
    }

    bool Start() override
    {
        log_.Log(QVXLOG_DEBUG, L"Terminal Input Server is signaled to START.");
        if (!SetInputThreadState(tsStartRequested))
            return false;
        if (!thread_.Start()) {
            SetInputThreadState(tsStopped);
            return false;
        }
        return true;
    }

    bool Stop() override
    {
        log_.Log(QVXLOG_DEBUG, L"Terminal Input Server is signaled to STOP.");
        return SetInputThreadState(tsStopping);
    }

    QVXRESULT Wait() override { return thread_.Wait(kInfinite); }

    void EnableLocalInput(bool enable) override
    {
        WriteLock lock(configLock_);
        if (platform_)
            platform_->EnableLocalInput(enable);
    }

    void EnableOverrideFunction(bool enable) override
    {
        WriteLock lock(configLock_);
        overrideEnabled_ = enable;
    }

    QVXRESULT GenerateKeyboardEvent(CQVXKeyboardEventArgs const& args) override
    {
        if (!IsRunning())
            return QVX_E_TIS_NOT_RUNNING;
        bool hasHost = false;
        {
            ReadLock lock(configLock_);
            hasHost = host_ != nullptr;
        }
        if (!hasHost) {
            log_.Log(QVXLOG_ERROR, L"Could not generate keyboard event, because no keyboard input handler was found!");
            return QVX_E_TIS_NO_KEYBOARD_HANDLER;
        }
        if (IsInputOverridden()) {
            log_.Log(QVXLOG_DEBUG, L"The keyboard input is locally overridden.");
            return QVX_E_TIS_LOCAL_INPUT;
        }
        auto event = std::make_unique<CQVXTerminalInputServerEvent>();
        event->type = CQVXTerminalInputServerEvent::etKeyboard;
        event->params[0] = args.action;
        event->params[1] = args.key;
        event->params[2] = args.character;
        event->params[3] = args.modifier;
        ReceiveTerminalInputEvent(std::move(event));
        return QVX_OK;
    }

    QVXRESULT GenerateMouseEvent(CQVXMouseEventArgs const& args) override
    {
        if (!IsRunning()) {
            log_.Log(QVXLOG_ERROR, L"Unexpected input in terminal input server! Action=%d, button=%d, x=%d, y=%d, wait=%d",
                     static_cast<int>(args.action), static_cast<int>(args.button), args.x, args.y,
                     static_cast<int>(args.wait));
            return QVX_E_TIS_NOT_RUNNING;
        }
        if (IsInputOverridden()) {
            if (!mouseOverrideReported_.exchange(true))
                log_.Log(QVXLOG_DEBUG, L"Terminal mouse input is overridden by local input!");
            return QVX_E_TIS_LOCAL_INPUT;
        }
        if (mouseOverrideReported_.exchange(false))
            log_.Log(QVXLOG_DEBUG, L"Terminal mouse input override by local input is finished!");

        auto const x = static_cast<std::uint32_t>(args.x), y = static_cast<std::uint32_t>(args.y);
        if (args.action == CQVXMouseEventArgs::maWheel) {
            MouseEvent(args.x != 0 ? kWheel | kHWheel : kWheel, x, y, 0, args.wait);
            return QVX_OK;
        }
        MouseEvent(kAbsolute | kVirtualDesk | kMove, x, y, 0, args.wait);
        std::uint32_t button = 0;
        switch (args.action) {
        case CQVXMouseEventArgs::maMove:
            return QVX_OK;
        case CQVXMouseEventArgs::maButtonDown:
            button = ButtonFlag(args.button, true);
            break;
        case CQVXMouseEventArgs::maButtonUp:
            button = ButtonFlag(args.button, false);
            break;
        default:
            break;
        }
        MouseEvent(kAbsolute | kVirtualDesk | button, x, y, 0, args.wait);
        return QVX_OK;
    }

    QVXRESULT GenerateSpecialEvent(CQVXSpecialEventArgs const& args) override
    {
        return args == CQVXSpecialEventArgs::CTRL_ALT_DEL ? QVX_OK : QVX_E_TIS_NOT_RUNNING;
    }

    void LegacySwapAltCmdKeys(bool swap) override
    {
        ReadLock lock(configLock_);
        std::lock_guard hostLock(hostMutex_);
        if (host_)
            host_->LegacySwapAltCmdKeys(swap);
        else
            log_.Log(QVXLOG_ERROR, L"Failed to swap Alt and Cmd keys%ls! QVXKeyboard host is not initialized.",
                     swap ? L"" : L" back");
    }

    void SetRawScancodeMode(bool raw) override
    {
        ReadLock lock(configLock_);
        std::lock_guard hostLock(hostMutex_);
        if (host_)
            host_->SetRawScancodeMode(raw);
        else
            log_.Log(QVXLOG_ERROR, L"Failed to %ls raw-scancode mode! QVXKeyboard host is not initialized.",
                     raw ? L"enable" : L"disable");
    }

    bool ReleaseAllRemotelyPressedButtons() override
    {
        ReadLock lock(configLock_);
        ReleaseMouseButtons(false);
        std::lock_guard hostLock(hostMutex_);
        if (host_)
            host_->ResetKbState();
        return true;
    }

private:
    static std::uint32_t ButtonFlag(CQVXMouseEventArgs::TMouseButton button, bool down)
    {
        switch (button) {
        case CQVXMouseEventArgs::mbLeft:
            return down ? kLeftDown : kLeftUp;
        case CQVXMouseEventArgs::mbRight:
            return down ? kRightDown : kRightUp;
        case CQVXMouseEventArgs::mbMiddle:
            return down ? kMiddleDown : kMiddleUp;
        default:
            return 0;
        }
    }

    bool IsRunning()
    {
        CQVXLock lock(&stateLock_);
        return state_ == tsStartRequested || state_ == tsRunning;
    }

    // Applied unless the server is stopping and `state` is neither stopping
    // nor stopped; an applied change wakes the input thread.
    bool SetInputThreadState(EInputThreadState state)
    {
        CQVXLock lock(&stateLock_);
        if (state_ == tsStopping && state != tsStopping && state != tsStopped)
            return false;
        state_ = state;
        wake_.Set();
        return true;
    }

    bool IsInputOverridden()
    {
        ReadLock lock(configLock_);
        if (!overrideEnabled_ || !platform_)
            return false;
        if (platform_->IsLocalKeyHeldDown()) {
            log_.Log(QVXLOG_DEBUG, L"Local key is held down!");
            return true;
        }
        // 0: no local input yet.
        std::uint64_t const last = platform_->GetLastLocalInputTime();
        if (last != 0 && QVXTick64() - last <= kOverrideMs) {
            log_.Log(QVXLOG_DEBUG, L"Not enough time passed since last local input!");
            return true;
        }
        return false;
    }

    CQVXPoint GetMousePos()
    {
        ReadLock lock(configLock_);
        return platform_ ? platform_->GetMousePos() : CQVXPoint{};
    }

    void ReleaseMouseButtons(bool wait)
    {
        struct Release {
            std::uint32_t bit;
            std::uint32_t flags;
            const wchar_t* log;
        };
        static constexpr Release kReleases[] = {
            {0x1, kAbsolute | kLeftUp, L"Releasing stuck left mouse button."},
            {0x2, kAbsolute | kRightUp, L"Releasing stuck right mouse button."},
            {0x4, kAbsolute | kMiddleUp, L"Releasing stuck middle mouse button."},
        };
        for (Release const& release : kReleases) {
            if (!(remotelyPressed_ & release.bit))
                continue;
            log_.Log(QVXLOG_DEBUG, release.log);
            CQVXPoint const position = GetMousePos();
            MouseEvent(release.flags, static_cast<std::uint32_t>(position.x), static_cast<std::uint32_t>(position.y),
                       0, wait, true);
        }
    }

    void MouseEvent(std::uint32_t flags, std::uint32_t x, std::uint32_t y, std::uint32_t data, bool wait,
                    bool releaseAtStop = false)
    {
        auto event = std::make_unique<CQVXTerminalInputServerEvent>();
        event->type = CQVXTerminalInputServerEvent::etMouse;
        event->params[0] = flags;
        event->params[1] = x;
        event->params[2] = y;
        event->params[3] = data;
        event->releaseAtStop = releaseAtStop;
        if (wait)
            event->finished = std::make_shared<CQVXEvent>(true, false);
        auto const update = [&](std::uint32_t down, std::uint32_t up, std::uint32_t bit) {
            if (flags & down)
                remotelyPressed_ |= bit;
            if (flags & up)
                remotelyPressed_ &= ~bit;
        };
        update(kLeftDown, kLeftUp, 0x1);
        update(kRightDown, kRightUp, 0x2);
        update(kMiddleDown, kMiddleUp, 0x4);
        ReceiveTerminalInputEvent(std::move(event));
    }

    void ReceiveTerminalInputEvent(EventPtr event)
    {
        std::shared_ptr<CQVXEvent> const finished = event->finished;
        {
            std::lock_guard lock(queueMutex_);
            queue_.push_back(std::move(event));
        }
        {
            // Wakes a thread that runs or is about to; a stopped or stopping
            // server keeps the event for its end.
            CQVXLock lock(&stateLock_);
            if (state_ == tsStartRequested || state_ == tsRunning)
                SetInputThreadState(tsRunning);
        }
        if (finished)
            finished->Wait(kInfinite);
    }

    static void InputHandlerThread(void* self) { static_cast<CQVXTerminalInputServer*>(self)->InputHandlerThread(); }

    void InputHandlerThread()
    {
        SetInputThreadState(tsRunning);
        log_.Log(QVXLOG_DEBUG, L"Input Handler Thread starts...");
        for (;;) {
            wake_.Wait(kInfinite);
            {
                CQVXLock lock(&stateLock_);
                if (state_ != tsRunning)
                    break;
            }
            // The batch is taken out of the queue and applied outside its
            // lock: callers never wait for the window system.
            std::vector<EventPtr> batch;
            {
                std::lock_guard lock(queueMutex_);
                batch.swap(queue_);
            }
            ApplyBatch(batch);
        }
        std::size_t const ignored = ApplyReleasesAndDropTheRest();
        log_.Log(QVXLOG_DEBUG,
                 L"CQVXTerminalInputServer is stopping ..., %d events were remained in queue which are now ignored ...",
                 static_cast<int>(ignored));
        SetInputThreadState(tsStopped);
    }

    // Of consecutive moves in a batch of kCoalesceFrom or more only the last
    // is applied.
    void ApplyBatch(std::vector<EventPtr> const& batch)
    {
        bool const coalesce = batch.size() >= kCoalesceFrom;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            bool const superseded = coalesce && i + 1 < batch.size() && batch[i]->IsMove() && batch[i + 1]->IsMove();
            if (!superseded)
                ProcessEvent(*batch[i]);
            batch[i]->MarkFinished();
        }
    }

    // What is still queued when the thread ends (or, at destruction, after
    // it): the technician's button releases are applied, the rest dropped.
    // Returns how many were dropped.
    std::size_t ApplyReleasesAndDropTheRest()
    {
        std::vector<EventPtr> left;
        {
            std::lock_guard lock(queueMutex_);
            left.swap(queue_);
        }
        std::size_t ignored = 0;
        for (EventPtr const& event : left) {
            if (event->releaseAtStop)
                ProcessEvent(*event);
            else
                ++ignored;
            event->MarkFinished();
        }
        return ignored;
    }

    void ProcessEvent(CQVXTerminalInputServerEvent const& event)
    {
        ReadLock lock(configLock_);
        switch (event.type) {
        case CQVXTerminalInputServerEvent::etKeyboard: {
            std::lock_guard hostLock(hostMutex_);
            if (host_)
                host_->HandlePacket({event.params[0], event.params[1], event.params[2], event.params[3]});
            break;
        }
        case CQVXTerminalInputServerEvent::etMouse:
            if (platform_)
                platform_->mouse_event(event.params[0], event.params[1], event.params[2], event.params[3]);
            break;
        }
    }

    TQVXLogFacilityW log_{L"TISrv", nullptr};
    std::unique_ptr<IQVXKbHost> host_;
    std::unique_ptr<IQVXTerminalInputServerImpl> platform_;
    // Guards the host, the platform part and the override switch.
    CQVXReaderWriterLock configLock_;
    // The host is used by one thread at a time: the input thread applies
    // keys while a caller may release them all.
    std::mutex hostMutex_;
    CQVXThread thread_{"CQVXTerminalInputServer", &CQVXTerminalInputServer::InputHandlerThread, this};
    EInputThreadState state_ = tsStopped;
    CQVXEvent wake_{false, false};
    CQVXCriticalSection stateLock_;
    std::mutex queueMutex_;
    std::vector<EventPtr> queue_;
    std::atomic<std::uint32_t> remotelyPressed_{0};
    bool overrideEnabled_ = true;
    std::atomic<bool> mouseOverrideReported_{false};
};

} // namespace

std::unique_ptr<IQVXTerminalInputServer> IQVXTerminalInputServer::CreateInstance()
{
    return ForDisplay({});
}

std::unique_ptr<IQVXTerminalInputServer> IQVXTerminalInputServer::ForDisplay(std::string const& display)
{
    Parts parts;
    parts.keyboardHost = [display] {
        return display.empty() ? IQVXKbHost::Create() : IQVXKbHost::Create(CQVXKbPlatform::ForDisplay(display));
    };
    parts.platformPart = [display](IQVXTerminalInputServer& server) -> std::unique_ptr<IQVXTerminalInputServerImpl> {
        return std::make_unique<CQVXTerminalInputServerImpl>(
            server, CQVXTerminalInputServerImpl::Services::ForDisplay(
                        display.empty() ? std::nullopt : std::optional<std::string>(display)));
    };
    return CreateInstance(std::move(parts));
}

std::unique_ptr<IQVXTerminalInputServer> IQVXTerminalInputServer::CreateInstance(Parts parts)
{
    return std::make_unique<CQVXTerminalInputServer>(std::move(parts));
}
