/*
 * Builds a keyboard platform from three factory functions, each creating one OS service, plus two
 * helpers that are built on first use and then kept for the platform's life. Default hands out one
 * process-wide instance for the default display, while ForDisplay makes a fresh instance bound to
 * the given display.
 */
#include "input/keyboard/platform.h"

#include "input/keyboard/linux_injector.h"
#include "input_sources.h"

CQVXKbPlatform::CQVXKbPlatform(Services services) : services_(std::move(services)) {}

CQVXKbPlatform::~CQVXKbPlatform()
{
    // The layout watch's thread may still call into the platform.
    inputSources_.reset();
}

// Each call returns a copy of the same shared pointer; the function-local static is initialized
// once, even when first calls race.
std::shared_ptr<CQVXKbPlatform> CQVXKbPlatform::Default()
{
    // Kept to the end of the process: hosts may be torn down as it exits.
    static auto* const platform = new std::shared_ptr<CQVXKbPlatform>(ForDisplay(std::nullopt));
    return *platform;
}

std::shared_ptr<CQVXKbPlatform> CQVXKbPlatform::ForDisplay(std::optional<std::string> const& display)
{
    return std::make_shared<CQVXKbPlatform>(Services{
        [display] { return osapi::createKeyPoster(display); },
        [display] { return osapi::createKeyboardState(display); },
        [display] { return osapi::createKeyboardLayoutSource(display); },
    });
}

std::unique_ptr<osapi::IKeyPoster> CQVXKbPlatform::CreateKeyPoster() const
{
    // An empty factory function gives nullptr instead of throwing std::bad_function_call.
    return services_.keyPoster ? services_.keyPoster() : nullptr;
}

std::unique_ptr<osapi::IKeyboardState> CQVXKbPlatform::CreateKeyboardState() const
{
    return services_.keyboardState ? services_.keyboardState() : nullptr;
}

std::unique_ptr<osapi::IKeyboardLayoutSource> CQVXKbPlatform::CreateLayoutSource() const
{
    return services_.layoutSource ? services_.layoutSource() : nullptr;
}

CQVXKbLinuxHelper& CQVXKbPlatform::Helper()
{
    // The mutex ensures concurrent first calls build a single helper; the returned reference stays
    // valid until the platform is destroyed.
    std::lock_guard lock(mutex_);
    if (!helper_)
        helper_ = std::make_unique<CQVXKbLinuxHelper>(*this);
    return *helper_;
}

CQVXKbInputSourceHandler& CQVXKbPlatform::InputSources()
{
    std::lock_guard lock(mutex_);
    if (!inputSources_)
        inputSources_ = std::make_unique<CQVXKbInputSourceHandler>(*this);
    return *inputSources_;
}
