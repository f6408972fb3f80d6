#pragma once
// The frames drawn around the screens being shared.
//
// During remote control a yellow frame runs along the edges of every screen
// being captured: a frameless window per screen that stays on top of all
// others, bypasses the window manager, lets mouse input through to the
// windows below and is shaped to the frame alone (so it needs no compositor):
// the outer 8 pixels, what shows of a 15-pixel stroke centred on the screen's
// edge. Hiding the frames stands for fading them out.
//
// The operations only queue a task on the controller's queue; the windows are
// made, shown and hidden by those tasks, on the main thread. The controller
// also tells its delegate, at once and on the main thread, when a screen is
// added, removed or changes its geometry; it does not redraw by itself.
//
// A rectangle gets a frame on the first screen whose geometry equals it (both
// are in the same top-left-based coordinates); one that matches no screen
// gets none.

#include <memory>
#include <vector>

#include "common/delegate.h"
#include "interprocess/types/monitor_data.h"

namespace common {
class ITaskQueue;
}

namespace rc {

class IUIControllerDelegate {
public:
    virtual ~IUIControllerDelegate() = default;
    virtual void uiControllerDisplayChanged() = 0;
};

class IUIController : public common::Delegate<IUIControllerDelegate> {
public:
    ~IUIController() override = default;

    // Closes every frame and draws one around each screen of `rects`.
    virtual void postDrawRects(std::vector<common::MonitorData> rects) = 0;
    virtual void postShowAllFrame() = 0;
    virtual void postHideAllFrame() = 0;

    // Needs the process's QApplication.
    static std::unique_ptr<IUIController> create(std::unique_ptr<common::ITaskQueue> queue);
};

} // namespace rc
