/*
 * Opens two connections to an X server: `control` sets up a RECORD context and sends fence
 * property changes, while `data` is handed to a thread that blocks in XRecordEnableContext and has
 * State::intercept called for each recorded event. intercept appends key and pointer events to
 * State's lists and counts fence PropertyNotify events, all under State's mutex, then wakes
 * waiters. keys(), pointer() and clear() first call fence(), which changes the fence window's
 * property and waits until intercept has counted that change. stop() disables the context from
 * `control`, which ends the thread's call, before anything is freed.
 */
#include "xvfb/input_recorder.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include <cstring>
#include <stdexcept>

namespace fixtures {

namespace {

using namespace std::chrono_literals;

constexpr auto kTimeout = 20s;

} // namespace

struct InputRecorder::State {
    ::Display* control = nullptr; // requests and the fence window
    ::Display* data = nullptr;    // the recorded stream, on the recording thread
    XRecordContext context = 0;
    ::Window fenceWindow = 0;
    Atom fenceAtom = None;
    std::vector<std::string> names; // by keycode

    std::mutex mutex;
    std::condition_variable changed;
    // Set when XRecordStartOfData arrives; the constructor waits for it before returning.
    bool recording = false;
    std::vector<Key> keys;
    std::vector<Pointer> pointer;
    // Both rise by one per fence, so fencesSeen >= n means the PropertyNotify of fence n has been
    // recorded.
    unsigned long fencesSent = 0;
    unsigned long fencesSeen = 0;

    // Falls back to "#<keycode>" for keycodes beyond the table or left without a name, including
    // every keycode when XKB gave no names.
    std::string nameOf(unsigned keycode) const
    {
        if (keycode < names.size() && !names[keycode].empty())
            return names[keycode];
        return "#" + std::to_string(keycode);
    }

    static void intercept(XPointer closure, XRecordInterceptData* data)
    {
        auto* self = reinterpret_cast<State*>(closure);
        {
            std::lock_guard lock(self->mutex);
            if (data->category == XRecordStartOfData) {
                self->recording = true;
            } else if (data->category == XRecordFromServer && data->data) {
                auto const* event = reinterpret_cast<xEvent const*>(data->data);
                // The top bit of the type marks an event sent with SendEvent; masking it counts
                // such events as their plain type.
                int const type = event->u.u.type & 0x7f;
                auto const& input = event->u.keyButtonPointer;
                // detail holds the keycode for key events and the button number for button events;
                // rootX and rootY are screen coordinates.
                if (type == KeyPress || type == KeyRelease)
                    self->keys.push_back({self->nameOf(event->u.u.detail), type == KeyPress});
                else if (type == MotionNotify)
                    self->pointer.push_back({Pointer::Kind::Motion, 0, input.rootX, input.rootY, input.state});
                else if (type == ButtonPress || type == ButtonRelease)
                    self->pointer.push_back({type == ButtonPress ? Pointer::Kind::Press : Pointer::Kind::Release,
                                             event->u.u.detail, input.rootX, input.rootY, input.state});
                else if (type == PropertyNotify && event->u.property.window == self->fenceWindow &&
                         event->u.property.atom == self->fenceAtom)
                    ++self->fencesSeen;
            }
        }
        // Notified after the lock is released, so a woken waiter can take the mutex at once; the
        // data is freed whatever its category.
        self->changed.notify_all();
        XRecordFreeData(data);
    }
};

InputRecorder::InputRecorder(std::string const& display) : state_(std::make_unique<State>())
{
    State& state = *state_;
    state.control = XOpenDisplay(display.c_str());
    state.data = XOpenDisplay(display.c_str());
    int major = 0, minor = 0;
    if (!state.control || !state.data || !XRecordQueryVersion(state.control, &major, &minor)) {
        if (state.control)
            XCloseDisplay(state.control);
        if (state.data)
            XCloseDisplay(state.data);
        throw std::runtime_error("no RECORD on " + display);
    }

    // Key names are read once here; a keymap loaded afterwards does not change them.
    if (XkbDescPtr keyboard = XkbGetMap(state.control, 0, XkbUseCoreKbd)) {
        if (XkbGetNames(state.control, XkbKeyNamesMask, keyboard) == Success && keyboard->names) {
            // Sized max_key_code + 1 so keycodes index it directly; codes below min_key_code stay
            // empty.
            state.names.resize(static_cast<std::size_t>(keyboard->max_key_code) + 1);
            for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code)
                state.names[code] = std::string(keyboard->names->keys[code].name,
                                                ::strnlen(keyboard->names->keys[code].name, XkbKeyNameLength));
        }
        XkbFreeKeyboard(keyboard, 0, True);
    }

    // A window of our own whose property changes mark points in the stream.
    state.fenceWindow = XCreateSimpleWindow(state.control, DefaultRootWindow(state.control), 0, 0, 1, 1, 0, 0, 0);
    // PropertyChangeMask makes the server deliver PropertyNotify for this window to `control`, and
    // delivered events are what the range below records.
    XSelectInput(state.control, state.fenceWindow, PropertyChangeMask);
    state.fenceAtom = XInternAtom(state.control, "HELMORA_KEY_RECORDER_FENCE", False);

    XRecordRange* range = XRecordAllocRange();
    // KeyPress through MotionNotify (types 2 to 6) covers key presses and releases, button presses
    // and releases and motion, as the server processes them from any device.
    range->device_events.first = KeyPress;
    range->device_events.last = MotionNotify;
    range->delivered_events.first = PropertyNotify;
    range->delivered_events.last = PropertyNotify;
    XRecordClientSpec clients = XRecordAllClients;
    state.context = XRecordCreateContext(state.control, 0, &clients, 1, &range, 1);
    XFree(range);
    // Makes the context exist on the server before the data connection enables it.
    XSync(state.control, False);

    // `state` is captured by reference; it lives behind state_, so its address stays fixed for the
    // recorder's life.
    thread_ = std::thread([&state] {
        XRecordEnableContext(state.data, state.context, &State::intercept, reinterpret_cast<XPointer>(&state));
    });
    std::unique_lock lock(state.mutex);
    // On timeout the thread must be joined before throwing, because destroying a still-joinable
    // std::thread calls std::terminate.
    if (!state.changed.wait_for(lock, kTimeout, [&] { return state.recording; })) {
        lock.unlock();
        stop(); // the thread ends before the exception leaves
        throw std::runtime_error("recording did not start on " + display);
    }
}

InputRecorder::~InputRecorder()
{
    stop();
}

void InputRecorder::stop()
{
    // Disabling from `control` is what makes XRecordEnableContext return on the data connection;
    // the XSync sends the request before join waits for that.
    XRecordDisableContext(state_->control, state_->context);
    XSync(state_->control, False);
    thread_.join();
    // The context and window are freed only after the thread no longer uses them.
    XRecordFreeContext(state_->control, state_->context);
    XDestroyWindow(state_->control, state_->fenceWindow);
    XCloseDisplay(state_->control);
    XCloseDisplay(state_->data);
}

std::vector<InputRecorder::Key> InputRecorder::keys()
{
    fence();
    std::lock_guard lock(state_->mutex);
    return state_->keys;
}

std::vector<InputRecorder::Pointer> InputRecorder::pointer()
{
    fence();
    std::lock_guard lock(state_->mutex);
    return state_->pointer;
}

void InputRecorder::fence()
{
    State& state = *state_;
    unsigned long number = 0;
    {
        std::lock_guard lock(state.mutex);
        // Each fence takes the next number, so concurrent callers each wait for their own.
        number = ++state.fencesSent;
    }
    long const value = static_cast<long>(number);
    // intercept matches only the window and atom, not the value, and every ChangeProperty produces
    // a PropertyNotify even when the value repeats.
    XChangeProperty(state.control, state.fenceWindow, state.fenceAtom, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<unsigned char const*>(&value), 1);
    XSync(state.control, False);
    std::unique_lock lock(state.mutex);
    // Gives up after 20 s without touching the recorded lists.
    if (!state.changed.wait_for(lock, kTimeout, [&] { return state.fencesSeen >= number; }))
        throw std::runtime_error("the recording fell behind");
}

void InputRecorder::clear()
{
    fence();
    std::lock_guard lock(state_->mutex);
    // Cleared after a fence, so events from requests sent before clear() cannot reach a later
    // keys() or pointer().
    state_->keys.clear();
    state_->pointer.clear();
}

} // namespace fixtures
