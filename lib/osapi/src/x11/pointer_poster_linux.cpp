#include "osapi/pointer_poster.h"

#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "osapi/own_input_events.h"
#include "x11/connection.h"

namespace osapi {

namespace {

class PointerPoster final : public IPointerPoster {
public:
    explicit PointerPoster(std::unique_ptr<x11::Connection> connection)
        : connection_(std::move(connection)), display_(connection_->display())
    {
    }

    bool moveTo(std::int32_t x, std::int32_t y, PointerMarks const& marks) override
    {
        std::lock_guard lock(mutex_);
        if (connection_->broken())
            return false;
        // Recorded where the server will put the pointer, which is what a
        // watch sees: on the screen.
        ::Window root = 0;
        int rootX = 0, rootY = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        if (!XGetGeometry(display_, connection_->root(), &root, &rootX, &rootY, &width, &height, &border, &depth) ||
            width == 0 || height == 0)
            return false;
        OwnInputEvent event = withMarks(OwnInputEvent::Kind::Motion, marks);
        event.x = std::clamp(x, 0, static_cast<std::int32_t>(width) - 1);
        event.y = std::clamp(y, 0, static_cast<std::int32_t>(height) - 1);
        auto const number = OwnInputEvents::instance().record(event);
        XTestFakeMotionEvent(display_, -1, event.x, event.y, CurrentTime);
        return synced(number);
    }

    bool button(std::uint32_t button, bool down, PointerMarks const& marks) override
    {
        std::lock_guard lock(mutex_);
        if (connection_->broken() || button == 0 || button > 255)
            return false;
        OwnInputEvent event = withMarks(OwnInputEvent::Kind::Button, marks);
        event.code = button;
        event.down = down;
        if (auto const where = query()) {
            event.x = where->x;
            event.y = where->y;
        }
        auto const number = OwnInputEvents::instance().record(event);
        XTestFakeButtonEvent(display_, button, down ? True : False, CurrentTime);
        return synced(number);
    }

    bool scroll(std::int32_t vertical, std::int32_t horizontal) override
    {
        std::lock_guard lock(mutex_);
        if (connection_->broken())
            return false;
        bool posted = true;
        auto const clicks = [&](std::int32_t lines, unsigned positive, unsigned negative) {
            unsigned const button = lines > 0 ? positive : negative;
            for (std::int32_t i = 0; i < std::abs(lines) && posted; ++i) {
                OwnInputEvent event = withMarks(OwnInputEvent::Kind::Wheel, {});
                event.code = button;
                auto const number = OwnInputEvents::instance().record(event);
                XTestFakeButtonEvent(display_, button, True, CurrentTime);
                XTestFakeButtonEvent(display_, button, False, CurrentTime);
                posted = synced(number);
            }
        };
        clicks(vertical, 4, 5);
        clicks(horizontal, 6, 7);
        return posted;
    }

    std::optional<PointerPosition> position() override
    {
        std::lock_guard lock(mutex_);
        return query();
    }

private:
    static OwnInputEvent withMarks(OwnInputEvent::Kind kind, PointerMarks const& marks)
    {
        OwnInputEvent event;
        event.kind = kind;
        event.flags = marks.flags;
        event.clickState = marks.clickState;
        event.eventNumber = marks.eventNumber;
        return event;
    }

    bool synced(std::uint64_t number)
    {
        bool const sent = connection_->sync() == 0 && !connection_->broken();
        OwnInputEvents::instance().handled(number);
        return sent;
    }

    std::optional<PointerPosition> query()
    {
        if (connection_->broken())
            return std::nullopt;
        ::Window root = 0, child = 0;
        int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
        unsigned mask = 0;
        if (!XQueryPointer(display_, connection_->root(), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask))
            return std::nullopt;
        return PointerPosition{rootX, rootY};
    }

    // The connection is shared by the threads that post: the input thread,
    // and whoever asks where the pointer is to release a button there.
    std::mutex mutex_;
    std::unique_ptr<x11::Connection> connection_;
    ::Display* display_;
};

} // namespace

std::unique_ptr<IPointerPoster> createPointerPoster(std::optional<std::string> const& displayName)
{
    auto connection = x11::Connection::open(displayName);
    if (!connection)
        return nullptr;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(connection->display(), &eventBase, &errorBase, &major, &minor))
        return nullptr;
    return std::make_unique<PointerPoster>(std::move(connection));
}

} // namespace osapi
