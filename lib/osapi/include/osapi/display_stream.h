#pragma once
// Display streams: the pictures of displays, delivered on one serial thread.
//
// A stream queue is one thread with one X connection of its own. Every stream
// made on it captures one rectangle of the screen (a display's bounds) with
// MIT-SHM and calls its handler on that thread, so the handlers of all
// streams of a queue never run at the same time. A running stream reports
//  - Complete, with the picture, when XDamage saw a change in its rectangle
//    (or the mouse pointer moved, shape included, for a stream that draws it)
//    since its previous picture; the first report after a start is always a
//    picture;
//  - Idle when something changed elsewhere on the screen but not in its
//    rectangle;
//  - Blank when the rectangle could not be read (it left the screen after a
//    layout change);
// at most once per minimum frame time (0: whenever a change comes), kept as a
// steady pace from one due time to the next, so that a screen that changes
// all the time is captured at the full rate; a change that comes when the last
// report is at least one minimum frame time old is reported at once, and a
// source that changes the picture at that pace itself is soon met as it
// changes, not a fixed part of an interval later. A still screen reports
// nothing. stop() is answered by one Stopped report on the
// queue's thread, after which the stream is quiet until started again.
//
// The picture is the stream's own shared-memory image, reused for every
// frame: nothing of ours is allocated per frame (the X library allocates
// each reply and event it reads: the grab's reply and the damage events).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "osapi/displays.h"

namespace osapi {

enum class DisplayStreamFrameStatus {
    Complete,
    Idle,
    Blank,
    Stopped,
};

struct DisplayStreamSettings {
    DisplayBounds bounds;
    bool showCursor = false;
    std::chrono::duration<double> minimumFrameTime{0};
};

// What start() answers when the stream cannot run (its X connection broke).
inline constexpr int kDisplayStreamFailure = 1000;

// `image` is set for Complete only.
using DisplayStreamHandler = std::function<void(DisplayStreamFrameStatus status, ScreenImage const* image)>;

class IDisplayStream {
public:
    // Releases the stream: once this returns its handler is not running and
    // not called again (unless this runs on the queue's thread, from the
    // handler itself).
    virtual ~IDisplayStream() = default;

    // 0 when the stream runs (or already ran), an error code otherwise.
    virtual int start() = 0;
    // Asks the stream to stop; 0 when it was asked. The Stopped report follows
    // on the queue's thread, also for a stream that was not running.
    virtual int stop() = 0;
};

class IDisplayStreamQueue {
public:
    // Stops its thread; its streams must be released first.
    virtual ~IDisplayStreamQueue() = default;

    // A new stream, not started; null when the queue cannot capture (no X
    // connection, no MIT-SHM, a pixel format other than 32-bit BGRA) or the
    // rectangle is empty.
    virtual std::unique_ptr<IDisplayStream> createStream(DisplayStreamSettings const& settings,
                                                        DisplayStreamHandler handler) = 0;
};

// A queue whose thread is named `name` (cut to 15 characters), on the X server
// `displayName` (":1"), or DISPLAY when empty.
std::unique_ptr<IDisplayStreamQueue> createDisplayStreamQueue(std::string const& name,
                                                              std::optional<std::string> displayName = std::nullopt);

} // namespace osapi
