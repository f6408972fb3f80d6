/*
 * Builds one capture source per active display plus a combined all-monitors entry, and switches
 * capture among them as monitors are selected. init enumerates the displays through the injected
 * services, announces each capture listener to the delegate and selects the main display.
 * selectMonitors marks the chosen monitors and calls startCapturing. Every display paints into the
 * shared SurfaceMixer, and when all monitors are selected a separate thread runs
 * runAllMonitorsMixing over that mixer, the all-monitors listener and the stopMixing_ flag. The
 * thread holds references to those members, so stopMixingThread must run before any of them is
 * destroyed, as the destructor does.
 */
#include "screen_capturer_impl.h"

#include <fmt/format.h>

#include "common/metrics/tags.h"
#include "common/util/assertion.h"
#include "osapi/capture_stream.h"
#include "osapi/display_stream.h"
#include "osapi/displays.h"
#include "rc/display_info_pooled_stream.h"
#include "rc/display_info_serial_stream.h"
#include "version_record.h"

namespace rc {

namespace {

// The capture thread of the display streams, named as the design names its queue.
constexpr const char* kCaptureQueueName = "com.brivant.corvale";

// Key under which a monitor's listener is announced to and withdrawn from the delegate: the
// decimal id, so 3 becomes "3".
std::string label(std::uint32_t monitorId)
{
    return std::to_string(monitorId);
}

// Smallest rectangle covering both; for example {0,0,1920,1080} and {1920,0,3840,1080} give
// {0,0,3840,1080}.
common::shapes::Rect unite(common::shapes::Rect const& a, common::shapes::Rect const& b)
{
    return {std::min(a._left, b._left), std::min(a._top, b._top), std::max(a._right, b._right),
            std::max(a._bottom, b._bottom)};
}

} // namespace

const char* ToString(ScreenCapturerType type)
{
    switch (type) {
    case ScreenCapturerType::DesktopDuplication:
        return "DesktopDuplication";
    case ScreenCapturerType::ScreenServer:
        return "ScreenServer";
    case ScreenCapturerType::ScreenCapturerMac:
        return "ScreenCapturerMac";
    }
    // Reached only with a value outside the enumerators: it asserts where BOOST_ASSERT is active
    // and otherwise reports "Unknown".
    BOOST_ASSERT_MSG(false, "Invalid enum value");
    return "Unknown";
}

std::string IScreenCapturer::resultCodeToString(ResultCode code)
{
    switch (code) {
    case ResultCode::Success:
        return "Success";
    case ResultCode::ScreenServerStartFailed:
        return "couldn't start screen server";
    case ResultCode::ScreenServerCreateFailed:
        return "couldn't create screen server screen";
    case ResultCode::ScreenCaptureStartFailed:
        return "couldn't start screen capture";
    case ResultCode::MonitorEnumerationFailed:
        return "couldn't enumerate monitors";
    case ResultCode::CaptureScopeFailed:
        return "couldn't set the capture scope";
    case ResultCode::PrimaryMonitorNotFound:
        return "couldn't find primary monitor";
    case ResultCode::UnsupportedColorDepth:
        return "unsupported color depth";
    case ResultCode::D3dDeviceCreateFailed:
        return "create d3d device failed";
    case ResultCode::DesktopDuplicationCreateFailed:
        return "create desktop duplication failed";
    case ResultCode::DesktopDuplicationAccessDenied:
        return "create desktop duplication access denied";
    case ResultCode::DesktopDuplicationAccessDeniedRdpMinimized:
        return "create desktop duplication access denied, RDP minimized";
    case ResultCode::UnknownError:
        return "Unknown Error";
    }
    // Reached only with a value outside the enumerators: it asserts where BOOST_ASSERT is active
    // and otherwise returns an empty string.
    BOOST_ASSERT_MSG(false, "Invalid value");
    return {};
}

ScreenCapturer::ScreenCapturer(IScreenCapturerDelegate* delegate, bool drawMouseCursor, std::uint64_t frameRate,
                               ScreenServices services)
    : services_(std::move(services))
    , drawMouseCursor_(drawMouseCursor)
    , frameRate_(frameRate)
    , useCaptureStreams_(services_.useCaptureStreams)
    , mixer_(std::make_unique<SurfaceMixer>())
{
    setDelegate(delegate);
    // Exactly one backend is made, chosen by useCaptureStreams_. enumerateDisplays later
    // dereferences only the matching one, which holds because the flag is const.
    if (useCaptureStreams_)
        captureStreams_ = services_.createCaptureStreams();
    else
        streamQueue_ = services_.createDisplayStreamQueue(kCaptureQueueName);
}

ScreenCapturer::~ScreenCapturer()
{
    logger_.info("stopCapturing");
    // Every display stops and the mixing thread is joined before anything is released, since the
    // thread refers to mixer_, allMonitorsListener_ and stopMixing_.
    for (auto& display : displays_)
        display->StopScreenCapture(true);
    stopMixingThread();
    if (auto* delegate = getDelegate()) {
        // Withdraws each display's label, and the all-monitors label whenever enumeration
        // completed, whatever the display count.
        for (auto const& display : displays_)
            delegate->captureListenerDestroyed(label(display->id));
        if (allMonitorsMade_)
            delegate->captureListenerDestroyed(label(allMonitors_.id));
    }
    // The displays go before the capture thread or service their streams belong to.
    displays_.clear();
    allMonitorsListener_.reset();
    streamQueue_.reset();
    captureStreams_.reset();
}

IScreenCapturer::ResultCode ScreenCapturer::init()
{
    // Created before enumeration so its pointer can be announced to the delegate below and later
    // shared with the mixing thread.
    allMonitorsListener_ = std::make_unique<MultiplexedVideoCaptureListener>();
    if (auto const code = enumerateDisplays(); code != ResultCode::Success)
        return code;

    auto const primary = std::find_if(displays_.begin(), displays_.end(), [](auto const& d) { return d->isPrimary; });
    // front() exists here because enumerateDisplays returns an error on an empty list. The primary
    // display is inserted first, so the search changes the pick only when no display matched the
    // main id.
    DisplayInfo* chosen = displays_.front().get();
    if (primary == displays_.end())
        logger_.warning("Primary monitor not found. Return with the first, which should be the main display.");
    else
        chosen = primary->get();

    if (auto* delegate = getDelegate()) {
        for (auto const& display : displays_)
            delegate->captureListenerCreated(label(display->id), display.get());
        // The all-monitors listener is offered only when there is more than one display to
        // combine, matching getMonitorInfo.
        if (displays_.size() > 1)
            delegate->captureListenerCreated(label(allMonitors_.id), allMonitorsListener_.get());
    }
    std::uint32_t const chosenId = chosen->id;
    // Capture starts with just the chosen display selected, and any failure to select it is
    // reported as ScreenServerStartFailed.
    return selectMonitors(std::span(&chosenId, 1)) ? ResultCode::Success : ResultCode::ScreenServerStartFailed;
}

IScreenCapturer::ResultCode ScreenCapturer::enumerateDisplays()
{
    // A missing result means the query failed and an empty one means nothing can be shared; the
    // two map to different codes.
    auto const displays = services_.displays->activeDisplays();
    if (!displays)
        return ResultCode::MonitorEnumerationFailed;
    if (displays->empty()) {
        logger_.error("Can't find any display to share.");
        return ResultCode::PrimaryMonitorNotFound;
    }
    auto const main = std::find_if(displays->begin(), displays->end(), [](auto const& d) { return d.isMain; });
    // Without a main display, id 0 is used for the comparison below.
    std::uint32_t const mainId = main == displays->end() ? 0 : main->displayId;
    logger_.get()->info("Main display id: %d", static_cast<int>(mainId));

    common::shapes::Rect all; // from a zero-size rectangle at the origin
    for (std::size_t i = 0; i < displays->size(); ++i) {
        auto const& description = (*displays)[i];
        // Because `all` starts at the origin, the union always contains (0,0); for example a
        // single display at {100,0,1380,720} yields {0,0,1380,720}.
        all = unite(all, toRect(description.bounds));
        std::string const name = description.productName.empty() ? "Unknown" : description.productName;
        logger_.info("Display no.: {}, Name: {}, Id: {}, Use ScreenCaptureKit: {}", i, name, description.displayId,
                     useCaptureStreams_);
        // Monitor ids are positions in the OS list, not OS display ids; for example three displays
        // get 0, 1 and 2.
        auto const monitorId = static_cast<std::uint32_t>(i);
        bool const isPrimary = description.displayId == mainId;
        std::unique_ptr<DisplayInfo> display;
        // Pooled streams take the shared capture service, while serial streams take the frame rate
        // and the dedicated queue.
        if (useCaptureStreams_)
            display = std::make_unique<DisplayInfoPooledStream>(*mixer_, drawMouseCursor_, description.displayId,
                                                                monitorId, name, description.bounds, isPrimary,
                                                                *captureStreams_, allMonitors_.isSelected);
        else
            display = std::make_unique<DisplayInfoSerialStream>(*mixer_, drawMouseCursor_, description.displayId,
                                                                monitorId, name, description.bounds, isPrimary,
                                                                frameRate_, *streamQueue_, allMonitors_.isSelected);
        // Keeps the main display at the front, where init and findSuitableMonitorForId take their
        // fallback.
        if (isPrimary)
            displays_.insert(displays_.begin(), std::move(display));
        else
            displays_.push_back(std::move(display));
    }
    // One past the last display index, so it cannot equal any display's monitor id; with three
    // displays it is 3.
    allMonitors_.id = static_cast<std::uint32_t>(displays->size());
    allMonitors_.name = "AllMonitor";
    allMonitors_.rect = all;
    allMonitors_.isPrimary = false;
    allMonitors_.isAllMonitors = true;
    allMonitors_.isSelected = false;
    allMonitorsMade_ = true;
    return ResultCode::Success;
}

Monitor* ScreenCapturer::findSuitableMonitorForId(std::uint32_t id)
{
    // The all-monitors entry is matched only after enumeration has given it an id.
    if (allMonitorsMade_ && id == allMonitors_.id)
        return &allMonitors_;
    for (auto& display : displays_)
        if (display->id == id)
            return display.get();
    // An unknown id is an error while any display is streaming; otherwise the display at the front
    // is substituted.
    if (std::any_of(displays_.begin(), displays_.end(), [](auto const& d) { return d->IsStreaming(); })) {
        logger_.get()->warning("Couldnt find the monitor by id. MonitorId: %u", id);
        return nullptr;
    }
    if (displays_.empty()) {
        logger_.get()->warning("No available monitor can be selected! Monitor id: %u, di size: %u", id, 0u);
        return nullptr;
    }
    return displays_.front().get();
}

bool ScreenCapturer::selectMonitors(std::span<const std::uint32_t> ids)
{
    logger_.get()->info("Select monitor, monitor ids: %s", fmt::format("{}", fmt::join(ids, ", ")).c_str());
    std::vector<Monitor*> chosen;
    // Every id is resolved before any selection flag changes, so one unknown id returns false and
    // leaves the previous selection and capture as they were.
    for (auto const id : ids) {
        Monitor* monitor = findSuitableMonitorForId(id);
        if (!monitor)
            return false;
        chosen.push_back(monitor);
    }
    // The new selection replaces the old one rather than adding to it.
    allMonitors_.isSelected = false;
    for (auto& display : displays_)
        display->isSelected = false;
    for (auto* monitor : chosen)
        monitor->isSelected = true;

    if (allMonitors_.isSelected)
        metrics_.addRecord(versionRecord(common::metrics::Tag::RemoteControlSession::AllMonitorSelected));
    // Pictures from the previous selection are dropped so the combined frame is rebuilt only from
    // the displays now captured.
    mixer_->clear();
    // Selecting all monitors prepares every display; otherwise unselected displays are stopped.
    for (auto& display : displays_) {
        if (display->isSelected || allMonitors_.isSelected)
            display->InitThisMonitor();
        else
            display->StopScreenCapture(true);
    }
    startCapturing();
    return true;
}

void ScreenCapturer::startCapturing()
{
    bool const allSelected = allMonitors_.isSelected;
    if (!allSelected && std::none_of(displays_.begin(), displays_.end(), [](auto const& d) { return d->isSelected; })) {
        logger_.warning("No monitors selected, nothing will be captured.");
        return;
    }
    logger_.info("Start capturing.");
    // With specific monitors selected, only those start, and their start results are not checked
    // here.
    if (!allSelected) {
        for (auto& display : displays_)
            if (display->isSelected)
                display->StartScreenCapture();
        return;
    }

    logger_.debug("All monitor is selected. Starting screen capture for every monitor...");
    std::size_t started = 0;
    for (auto& display : displays_) {
        // Counts started displays so the mixing thread is launched only when at least one display
        // can feed the mixer.
        if (display->StartScreenCapture()) {
            ++started;
            continue;
        }
        // Only the display that failed stops; the others and the picture of all go on.
        logger_.get()->error("Start screen capture failed one of all monitors: %d", static_cast<int>(display->displayId()));
        display->StopScreenCapture(true);
    }
    // A thread from an earlier selection is replaced rather than left running alongside a new one.
    if (mixingThread_.joinable()) {
        logger_.debug("Stopping all monitor capture thread...");
        stopMixingThread();
        logger_.debug("All monitor capture thread stopped.");
    }
    if (started == 0) {
        logger_.error("No monitor could be started; nothing is captured for 'All' monitor.");
        return;
    }
    // The thread gets references to members of this object, which stay valid only until
    // stopMixingThread joins it.
    mixingThread_ = std::thread(runAllMonitorsMixing, std::ref(*mixer_), std::cref(*allMonitorsListener_),
                                std::cref(stopMixing_), std::cref(logger_), frameRate_);
}

void ScreenCapturer::stopMixingThread()
{
    if (!mixingThread_.joinable())
        return;
    // The flag is raised and then the mixer is woken. The thread may be blocked in
    // waitForChangeSince with no timeout and would otherwise never see the flag.
    stopMixing_.exchange(true);
    mixer_->wakeWaiters();
    mixingThread_.join();
    // Reset after the join so a later startCapturing can launch a thread that does not stop at
    // once.
    stopMixing_.exchange(false);
}

void ScreenCapturer::stopCapturing()
{
    logger_.info("stopCapturing");
    for (auto& display : displays_)
        display->StopScreenCapture(true);
    stopMixingThread();
}

void ScreenCapturer::pauseCapturing()
{
    logger_.info("pauseCapturing");
    // Unlike stopCapturing, this passes false and leaves any mixing thread running.
    for (auto& display : displays_)
        display->StopScreenCapture(false);
}

std::vector<common::MonitorData> ScreenCapturer::getCurrentMonitorRects() const
{
    if (displays_.empty()) {
        logger_.error("Could not find any display info.");
        return {};
    }
    // Each with its display's id: the service remembers the shared display by it.
    std::vector<common::MonitorData> rects;
    // Only displays that are streaming are reported, so the result may be empty while displays
    // exist.
    for (auto const& display : displays_)
        if (display->IsStreaming())
            rects.push_back({display->id, display->rect});
    if (rects.empty())
        logger_.error("Could not find any display with active streaming.");
    return rects;
}

MonitorInfo ScreenCapturer::getMonitorInfo() const
{
    MonitorInfo info;
    for (auto const& display : displays_)
        info.addMonitorInfo(static_cast<Monitor const&>(*display));
    // The all-monitors entry follows the displays, and appears only with more than one display, as
    // in init.
    if (displays_.size() > 1)
        info.addMonitorInfo(allMonitors_);
    return info;
}

} // namespace rc
