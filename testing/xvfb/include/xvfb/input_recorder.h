#pragma once
// Records the key and pointer events an X server handles, from every client
// and device (the RECORD extension), for tests that check the exact events
// posted.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace fixtures {

class InputRecorder {
public:
    struct Key {
        std::string name; // the key's XKB name ("AC01"); "#<keycode>" for a key without one
        bool down = false;

        friend bool operator==(Key const&, Key const&) = default;
        friend std::ostream& operator<<(std::ostream& out, Key const& key)
        {
            return out << key.name << (key.down ? " down" : " up");
        }
    };

    struct Pointer {
        enum class Kind { Motion, Press, Release };
        Kind kind = Kind::Motion;
        unsigned button = 0; // Press, Release
        int x = 0;           // where the pointer is, screen coordinates
        int y = 0;
        unsigned state = 0; // the buttons and modifiers held before it (Button1Mask ...)

        friend bool operator==(Pointer const&, Pointer const&) = default;
        friend std::ostream& operator<<(std::ostream& out, Pointer const& event)
        {
            static constexpr const char* kKinds[] = {"motion", "press", "release"};
            return out << kKinds[static_cast<int>(event.kind)] << " " << event.button << " at " << event.x << ","
                       << event.y << " state 0x" << std::hex << event.state << std::dec;
        }
    };

    // Records from the moment the constructor returns. Throws
    // std::runtime_error when the server cannot be reached or lacks RECORD.
    explicit InputRecorder(std::string const& display);
    ~InputRecorder();
    InputRecorder(InputRecorder const&) = delete;
    InputRecorder& operator=(InputRecorder const&) = delete;

    // Each waits until every request the server received before the call has
    // been handled and its events recorded (up to 20 s), then returns all
    // events of its kind recorded.
    std::vector<Key> keys();
    std::vector<Pointer> pointer();
    void clear();

private:
    void stop();
    void fence();

    struct State;
    std::unique_ptr<State> state_;
    std::thread thread_;
};

} // namespace fixtures
