#include "x11/screen_grabber.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace osapi::x11 {

ShmImage::ShmImage(Connection& connection, XImage* image, XShmSegmentInfo segment)
    : connection_(connection), image_(image), segment_(segment)
{
    // Xlib finds the segment through the image: it must point at our copy.
    image_->obdata = reinterpret_cast<char*>(&segment_);
}

ShmImage::~ShmImage()
{
    if (!connection_.broken()) {
        XShmDetach(connection_.display(), &segment_);
        XFlush(connection_.display());
    }
    image_->data = nullptr; // the segment is not Xlib's to free
    XDestroyImage(image_);
    shmdt(segment_.shmaddr);
}

std::unique_ptr<ScreenGrabber> ScreenGrabber::create(Connection& connection)
{
    ::Display* display = connection.display();
    int shmMajor = 0, shmMinor = 0;
    Bool sharedPixmaps = False;
    int damageEvent = 0, damageError = 0, fixesEvent = 0, fixesError = 0;
    if (!XShmQueryVersion(display, &shmMajor, &shmMinor, &sharedPixmaps)
        || !XDamageQueryExtension(display, &damageEvent, &damageError)
        || !XFixesQueryExtension(display, &fixesEvent, &fixesError))
        return nullptr;
    int major = 1, minor = 1;
    if (!XDamageQueryVersion(display, &major, &minor))
        return nullptr;
    major = 2;
    minor = 0;
    if (!XFixesQueryVersion(display, &major, &minor) || major < 2)
        return nullptr;
    std::unique_ptr<ScreenGrabber> grabber(new ScreenGrabber(connection, damageEvent, fixesEvent));

    // The pixels must be 32-bit words 0xAARRGGBB stored little-endian: B, G, R, A in memory.
    XShmSegmentInfo probe{};
    XImage* image = XShmCreateImage(display, grabber->visual_, static_cast<unsigned>(grabber->depth_), ZPixmap,
                                    nullptr, &probe, 1, 1);
    if (!image)
        return nullptr;
    bool const bgra = image->bits_per_pixel == 32 && image->byte_order == LSBFirst
                      && image->red_mask == 0xff0000 && image->green_mask == 0xff00 && image->blue_mask == 0xff;
    XDestroyImage(image);
    if (!bgra)
        return nullptr;

    grabber->damage_ = XDamageCreate(display, connection.root(), XDamageReportRawRectangles);
    XFixesSelectCursorInput(display, connection.root(), XFixesDisplayCursorNotifyMask);
    if (connection.sync() != 0)
        return nullptr;
    return grabber;
}

ScreenGrabber::ScreenGrabber(Connection& connection, int damageEvent, int fixesEvent)
    : connection_(connection)
    , damageEvent_(damageEvent)
    , fixesEvent_(fixesEvent)
    , visual_(DefaultVisual(connection.display(), DefaultScreen(connection.display())))
    , depth_(DefaultDepth(connection.display(), DefaultScreen(connection.display())))
{
}

ScreenGrabber::~ScreenGrabber()
{
    if (damage_ && !connection_.broken()) {
        XDamageDestroy(connection_.display(), damage_);
        XFlush(connection_.display());
    }
}

std::unique_ptr<ShmImage> ScreenGrabber::createImage(std::uint32_t width, std::uint32_t height)
{
    if (width == 0 || height == 0 || connection_.broken())
        return nullptr;
    ::Display* display = connection_.display();
    XShmSegmentInfo segment{};
    XImage* image = XShmCreateImage(display, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &segment,
                                    width, height);
    if (!image)
        return nullptr;
    auto const bytes = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(image->height);
    segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segment.shmid < 0) {
        XDestroyImage(image);
        return nullptr;
    }
    segment.shmaddr = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    if (segment.shmaddr == reinterpret_cast<char*>(-1)) {
        shmctl(segment.shmid, IPC_RMID, nullptr);
        XDestroyImage(image);
        return nullptr;
    }
    image->data = segment.shmaddr;
    segment.readOnly = False;
    XShmAttach(display, &segment);
    bool const attached = connection_.sync() == 0;
    // Marked for removal now: it goes once both sides have detached, also if we crash.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    if (!attached) {
        image->data = nullptr;
        XDestroyImage(image);
        shmdt(segment.shmaddr);
        return nullptr;
    }
    return std::unique_ptr<ShmImage>(new ShmImage(connection_, image, segment));
}

bool ScreenGrabber::grab(ShmImage& image, std::int32_t x, std::int32_t y, bool withCursor)
{
    if (connection_.broken())
        return false;
    using Coordinate = std::numeric_limits<std::int16_t>;
    if (x < Coordinate::min() || x > Coordinate::max() || y < Coordinate::min() || y > Coordinate::max())
        return false;
    // Asked through the connection's XCB side: Xlib's own call keeps a record
    // of every request that waits for a reply, and XCB one of every request
    // whose error goes with its reply, each an allocation per picture. An
    // error goes to the connection's handler instead, which a failed grab
    // waits for and forgets. XCB allocates the reply as it reads it; that one
    // no caller can avoid.
    xcb_connection_t* xcb = XGetXCBConnection(connection_.display());
    auto const cookie = xcb_shm_get_image_unchecked(
        xcb, static_cast<xcb_drawable_t>(connection_.root()), static_cast<std::int16_t>(x),
        static_cast<std::int16_t>(y), static_cast<std::uint16_t>(image.width()), static_cast<std::uint16_t>(image.height()),
        ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, static_cast<xcb_shm_seg_t>(image.segment_.shmseg), 0);
    xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(xcb, cookie, nullptr);
    if (!reply) {
        connection_.sync();
        return false;
    }
    std::free(reply);
    // The fourth byte stays as the server left it (undefined on a depth-24
    // screen): whoever copies the picture sets it on the way, if it needs it.
    if (withCursor)
        drawCursor(image, x, y, pointer());
    return true;
}

bool ScreenGrabber::takeEvents(std::function<void(DisplayBounds const&)> const& onDamage)
{
    bool cursorChanged = false;
    ::Display* display = connection_.display();
    while (!connection_.broken() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == damageEvent_ + XDamageNotify) {
            auto const& damage = reinterpret_cast<XDamageNotifyEvent const&>(event);
            onDamage({damage.area.x, damage.area.y, damage.area.width, damage.area.height});
        } else if (event.type == fixesEvent_ + XFixesCursorNotify) {
            cursorStale_ = true;
            cursorChanged = true;
        }
    }
    return cursorChanged;
}

bool ScreenGrabber::eventsQueued() const
{
    // Also those XCB read while it waited for a grab's reply: they wait in its
    // own queue, where polling the connection no longer sees them.
    return !connection_.broken() && XEventsQueued(connection_.display(), QueuedAfterReading) > 0;
}

ScreenGrabber::Pointer ScreenGrabber::pointer()
{
    Pointer pointer{0, 0, cursorShape_};
    if (connection_.broken())
        return pointer;
    ::Window root = 0, child = 0;
    int windowX = 0, windowY = 0;
    unsigned int mask = 0;
    XQueryPointer(connection_.display(), connection_.root(), &root, &child, &pointer.x, &pointer.y, &windowX,
                  &windowY, &mask);
    if (cursorStale_)
        loadCursor();
    pointer.shape = cursorShape_;
    return pointer;
}

void ScreenGrabber::loadCursor()
{
    cursorStale_ = false;
    ++cursorShape_;
    XFixesCursorImage* cursor = XFixesGetCursorImage(connection_.display());
    if (!cursor) {
        cursorWidth_ = cursorHeight_ = 0;
        return;
    }
    cursorWidth_ = cursor->width;
    cursorHeight_ = cursor->height;
    cursorHotX_ = cursor->xhot;
    cursorHotY_ = cursor->yhot;
    // Xlib hands the 32-bit pixels over in longs.
    cursorPixels_.assign(cursor->pixels, cursor->pixels + static_cast<std::size_t>(cursor->width) * cursor->height);
    XFree(cursor);
}

void ScreenGrabber::drawCursor(ShmImage& image, std::int32_t x, std::int32_t y, Pointer const& pointer)
{
    std::int64_t const left = std::int64_t{pointer.x} - cursorHotX_ - x;
    std::int64_t const top = std::int64_t{pointer.y} - cursorHotY_ - y;
    std::int64_t const fromRow = std::max<std::int64_t>(0, -top);
    std::int64_t const toRow = std::min<std::int64_t>(cursorHeight_, std::int64_t{image.height()} - top);
    std::int64_t const fromColumn = std::max<std::int64_t>(0, -left);
    std::int64_t const toColumn = std::min<std::int64_t>(cursorWidth_, std::int64_t{image.width()} - left);
    for (std::int64_t row = fromRow; row < toRow; ++row) {
        auto* target = reinterpret_cast<std::uint32_t*>(image.data() + (top + row) * image.bytesPerRow()) + left;
        std::uint32_t const* source = cursorPixels_.data() + row * cursorWidth_;
        for (std::int64_t column = fromColumn; column < toColumn; ++column) {
            std::uint32_t const pixel = source[column];
            std::uint32_t const alpha = pixel >> 24;
            if (alpha == 0)
                continue;
            std::uint32_t const under = target[column];
            std::uint32_t blended = 0xff000000u;
            // The cursor's colours are premultiplied: out = cursor + under * (1 - alpha).
            for (int shift = 0; shift < 24; shift += 8) {
                std::uint32_t const channel = ((pixel >> shift) & 0xff) + ((under >> shift) & 0xff) * (255 - alpha) / 255;
                blended |= std::min<std::uint32_t>(channel, 255) << shift;
            }
            target[column] = blended;
        }
    }
}

} // namespace osapi::x11
