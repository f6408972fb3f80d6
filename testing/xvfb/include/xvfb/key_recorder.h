#pragma once
// Records the key events an X server handles, from every client and device
// (the RECORD extension), for tests that check the exact keys posted.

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

class KeyRecorder {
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

    // Records from the moment the constructor returns. Throws
    // std::runtime_error when the server cannot be reached or lacks RECORD.
    explicit KeyRecorder(std::string const& display);
    ~KeyRecorder();
    KeyRecorder(KeyRecorder const&) = delete;
    KeyRecorder& operator=(KeyRecorder const&) = delete;

    // Waits until every request the server received before this call has
    // been handled and its key events recorded (up to 20 s), then returns all
    // keys recorded.
    std::vector<Key> keys();
    void clear();

private:
    void stop();

    struct State;
    std::unique_ptr<State> state_;
    std::thread thread_;
};

} // namespace fixtures
