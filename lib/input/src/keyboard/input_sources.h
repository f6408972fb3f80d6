#pragma once
// The watch over the selected keyboard layout that every layout-change
// detector of a platform registers with: it subscribes to the layout's
// notices once, on its first listener, and tells every listener when the
// selected layout's id or name changed since the last notice.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "osapi/keyboard_layout_source.h"

class CQVXKbPlatform;

class CQVXKbInputSourceHandler {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        // On the layout source's thread; the texts are UTF-8.
        virtual void InputSourceChanged(std::string const& id, std::string const& name) = 0;
    };

    explicit CQVXKbInputSourceHandler(CQVXKbPlatform& platform) : platform_(platform) {}
    ~CQVXKbInputSourceHandler();

    void Register(Listener* listener);
    // Once this returns the listener is not called again.
    void Unregister(Listener* listener);

private:
    void OnLayoutNotice();

    CQVXKbPlatform& platform_;
    std::recursive_mutex mutex_;
    std::vector<Listener*> listeners_;
    std::unique_ptr<osapi::IKeyboardLayoutSource> source_;
    std::string id_;
    std::string name_;
};
