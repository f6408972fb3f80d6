/*
 * Assembles the OS services for an optional display name and creates the platform screen capturer
 * from runtime parameters, recording the outcome as a metric. forDisplay binds the name into
 * factory callbacks, which the capturer calls from its constructor. create reads the parameters,
 * runs init and hands over the capturer only when init succeeds.
 */
#include "rc/screen_capturer.h"

#include "common/metrics/tags.h"
#include "service-runtime/params/iparams.h"
#include "osapi/capture_stream.h"
#include "osapi/display_stream.h"
#include "osapi/displays.h"
#include "osapi/platform_version.h"
#include "screen_capturer_impl.h"

namespace rc {

ScreenServices ScreenServices::forDisplay(std::optional<std::string> displayName)
{
    ScreenServices services;
    services.displays = osapi::createDisplays(displayName);
    // The name is captured by value, so the callbacks stay usable after this function returns.
    services.createDisplayStreamQueue = [displayName](std::string const& name) {
        return osapi::createDisplayStreamQueue(name, displayName);
    };
    services.createCaptureStreams = [displayName] { return osapi::createCaptureStreams(2, displayName); };
    // Decides which stream backend the capturer builds.
    services.useCaptureStreams = osapi::platformVersionAtLeast({15, 0, 0});
    return services;
}

CreateResult ScreenCapturerFactory::create(IScreenCapturerDelegate* delegate, common::IParams const& params,
                                           ScreenServices services)
{
    common::FmtLogger logger("ScreenCapturerFactory");
    common::metrics::LocalSocketMetricsCollector metrics(logger);
    bool const drawMouseCursor = params.tryGetValueAs<bool>("DrawMouseCursor").value_or(false);
    // Missing parameters fall back to no drawn cursor and 30 frames a second.
    std::uint64_t const frameRate = params.tryGetValueAs<unsigned long long>("ScreenCaptureFPS").value_or(30);

    auto capturer = std::make_unique<ScreenCapturer>(delegate, drawMouseCursor, frameRate, std::move(services));
    CreateResult result;
    result.code = capturer->init();
    // On failure the result carries only the code: the capturer is destroyed, no type is set and
    // the error text is recorded.
    if (result.code != IScreenCapturer::ResultCode::Success) {
        common::metrics::Record failure(common::metrics::Tag::RemoteControlSession::CreateScreenCapturerFailed);
        failure.add("error", IScreenCapturer::resultCodeToString(result.code));
        metrics.addErrorRecord(std::move(failure));
        capturer.reset();
        return result;
    }
    metrics.addRecord(common::metrics::Record(common::metrics::Tag::RemoteControlSession::ScreenCapturerMac));
    result.type = ScreenCapturerType::ScreenCapturerMac;
    result.capturer = std::move(capturer);
    return result;
}

} // namespace rc
