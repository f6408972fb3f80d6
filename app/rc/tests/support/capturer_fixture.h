/*
 * Test helpers for the screen capturer: a delegate that records which capture listeners were
 * created and destroyed, a maker of read-only parameters from command-line words, and a reader of
 * monitor ids.
 */
#pragma once
// Makes capturers through the factory on services the test controls, and
// records what the capturer tells its delegate.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service-runtime/params/command_line_params.h"
#include "rc/screen_capturer.h"

class RecordingDelegate final : public rc::IScreenCapturerDelegate {
public:
    void screenCapturerDisplayChanged() override {}
    void screenCapturerFallback() override {}
    void captureListenerCreated(std::string const& label, qvxmedialib::IVideoCaptureListener* listener) override
    {
        created.push_back(label);
        // A label created again replaces its listener here, while created keeps both entries.
        listeners[label] = listener;
    }
    void captureListenerDestroyed(std::string const& label) override { destroyed.push_back(label); }

    std::vector<std::string> created;
    std::vector<std::string> destroyed;
    std::map<std::string, qvxmedialib::IVideoCaptureListener*> listeners;
};

// Parameters as a command line: {"-ScreenCaptureFPS", "60"}.
inline common::CommandLineParams params(std::vector<std::string> arguments = {})
{
    // Puts "rc" ahead of the given words, in the place of a command line's program name.
    arguments.insert(arguments.begin(), "rc");
    return common::CommandLineParams(arguments, common::IParams::AccessLevel::ReadOnly);
}

inline std::vector<std::uint32_t> ids(rc::MonitorInfo const& info)
{
    std::vector<std::uint32_t> found;
    for (auto const& monitor : info.monitors())
        found.push_back(monitor.id);
    return found;
}
