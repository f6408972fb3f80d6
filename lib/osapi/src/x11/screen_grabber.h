#pragma once
// What one capture thread does with its connection: reads rectangles of the
// screen with MIT-SHM into images it keeps, follows XDamage and the mouse
// pointer, and draws the pointer's picture into an image.

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "osapi/displays.h"
#include "x11/connection.h"

namespace osapi::x11 {

// A shared-memory image of a fixed size, attached to the server.
class ShmImage {
public:
    ~ShmImage();
    ShmImage(ShmImage const&) = delete;
    ShmImage& operator=(ShmImage const&) = delete;

    std::uint32_t width() const { return static_cast<std::uint32_t>(image_->width); }
    std::uint32_t height() const { return static_cast<std::uint32_t>(image_->height); }
    std::uint32_t bytesPerRow() const { return static_cast<std::uint32_t>(image_->bytes_per_line); }
    std::uint8_t* data() const { return reinterpret_cast<std::uint8_t*>(image_->data); }

private:
    friend class ScreenGrabber;
    ShmImage(Connection& connection, XImage* image, XShmSegmentInfo segment);

    Connection& connection_;
    XImage* image_;
    XShmSegmentInfo segment_;
};

class ScreenGrabber {
public:
    // Null when the connection cannot capture: no MIT-SHM or XDamage, or a
    // screen whose pixels are not 32-bit BGRA.
    static std::unique_ptr<ScreenGrabber> create(Connection& connection);
    ~ScreenGrabber();

    Connection& connection() const { return connection_; }

    // A new image of that size; null when the shared memory cannot be had.
    std::unique_ptr<ShmImage> createImage(std::uint32_t width, std::uint32_t height);

    // Reads the rectangle at (x, y) of the image's size into the image (the
    // alpha bytes as the server leaves them); with `drawCursor`, draws the
    // pointer's picture where the pointer is. False when the rectangle cannot
    // be read.
    bool grab(ShmImage& image, std::int32_t x, std::int32_t y, bool drawCursor);

    // Handles the events that have arrived: every damaged rectangle goes to
    // `onDamage`. Returns whether the pointer's picture changed.
    bool takeEvents(std::function<void(DisplayBounds const&)> const& onDamage);
    // Whether events wait in the connection's queues, Xlib's or XCB's (so
    // polling the connection would miss them).
    bool eventsQueued() const;

    struct Pointer {
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::uint64_t shape = 0; // changes with the pointer's picture
        friend bool operator==(Pointer const&, Pointer const&) = default;
    };
    Pointer pointer();

private:
    ScreenGrabber(Connection& connection, int damageEvent, int fixesEvent);
    void loadCursor();
    void drawCursor(ShmImage& image, std::int32_t x, std::int32_t y, Pointer const& pointer);

    Connection& connection_;
    int damageEvent_;
    int fixesEvent_;
    unsigned long damage_ = 0;
    ::Visual* visual_;
    int depth_;

    // The pointer's picture: premultiplied ARGB words, loaded when it changes.
    std::vector<std::uint32_t> cursorPixels_;
    std::uint32_t cursorWidth_ = 0;
    std::uint32_t cursorHeight_ = 0;
    std::int32_t cursorHotX_ = 0;
    std::int32_t cursorHotY_ = 0;
    std::uint64_t cursorShape_ = 0;
    bool cursorStale_ = true;
};

} // namespace osapi::x11
