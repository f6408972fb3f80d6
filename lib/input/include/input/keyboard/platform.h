#pragma once
// The window system the keyboard library types on.
//
// The library reaches the X server only through the services below, each
// opened with an X connection of its own: key posting (osapi/key_poster.h),
// the keyboard's lock and modifier state (osapi/keyboard_state.h) and the
// layout with its change notices (osapi/keyboard_layout_source.h). A
// platform object makes them, and holds what the library keeps once per
// window system: the caps-lock helper and the handler that watches the
// selected layout for every layout-change listener.
//
// The process's hosts use Default(), the server named by DISPLAY; tests make
// one for a server of their own, or give fakes.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "osapi/key_poster.h"
#include "osapi/keyboard_layout_source.h"
#include "osapi/keyboard_state.h"

class CQVXKbLinuxHelper;
class CQVXKbInputSourceHandler;

class CQVXKbPlatform {
public:
    // Each returns null when the service cannot be had (no server).
    struct Services {
        std::function<std::unique_ptr<osapi::IKeyPoster>()> keyPoster;
        std::function<std::unique_ptr<osapi::IKeyboardState>()> keyboardState;
        std::function<std::unique_ptr<osapi::IKeyboardLayoutSource>()> layoutSource;
    };

    explicit CQVXKbPlatform(Services services);
    ~CQVXKbPlatform();
    CQVXKbPlatform(CQVXKbPlatform const&) = delete;
    CQVXKbPlatform& operator=(CQVXKbPlatform const&) = delete;

    // The process's platform: the X server named by DISPLAY. Made on first
    // use and kept until the process ends.
    static std::shared_ptr<CQVXKbPlatform> Default();
    // The X server named `display` (":1"), or DISPLAY when empty.
    static std::shared_ptr<CQVXKbPlatform> ForDisplay(std::optional<std::string> const& display);

    std::unique_ptr<osapi::IKeyPoster> CreateKeyPoster() const;
    std::unique_ptr<osapi::IKeyboardState> CreateKeyboardState() const;
    std::unique_ptr<osapi::IKeyboardLayoutSource> CreateLayoutSource() const;

    // Made on first use, kept with the platform.
    CQVXKbLinuxHelper& Helper();
    CQVXKbInputSourceHandler& InputSources();

private:
    Services services_;
    std::mutex mutex_;
    std::unique_ptr<CQVXKbLinuxHelper> helper_;
    std::unique_ptr<CQVXKbInputSourceHandler> inputSources_;
};
