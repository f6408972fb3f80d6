#include "rc/ui_controller.h"

#include <QGuiApplication>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <functional>

#include "common/taskscheduler/itask_queue.h"

namespace rc {

namespace {

// The frame is a 15-pixel stroke centred on the screen's edge: its inner half
// shows, rounded up to whole pixels.
constexpr int kFrameWidth = 15;
constexpr int kVisibleWidth = (kFrameWidth + 1) / 2;

// A window covering one screen, shaped to the frame along its edges. With no
// compositor to blend it, showing and hiding it stands for fading it in and out.
class FrameView final : public QWidget {
public:
    explicit FrameView(QScreen* screen)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                               | Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput
                               | Qt::WindowDoesNotAcceptFocus)
    {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_X11DoNotAcceptFocus);
        setGeometry(screen->geometry());
        QRect const whole(QPoint(0, 0), screen->geometry().size());
        setMask(QRegion(whole).subtracted(
            QRegion(whole.adjusted(kVisibleWidth, kVisibleWidth, -kVisibleWidth, -kVisibleWidth))));
        create();
        windowHandle()->setScreen(screen);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), frameColor_);
    }

private:
    QColor frameColor_ = Qt::yellow;
};

class FrameWindowController {
public:
    explicit FrameWindowController(QScreen* screen) : view_(screen) {}

    void show()
    {
        view_.show();
        view_.raise();
        view_.update();
    }
    void hide() { view_.hide(); }

private:
    FrameView view_;
};

// Follows Qt's screen signals: a screen added or removed, the primary screen
// or a screen's geometry changed.
class DisplayChangeNotificationObserver {
public:
    explicit DisplayChangeNotificationObserver(std::function<void()> displayChanged)
        : displayChanged_(std::move(displayChanged))
    {
    }
    ~DisplayChangeNotificationObserver() { unsubscribe(); }

    void subscribe()
    {
        context_ = std::make_unique<QObject>();
        auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        QObject::connect(application, &QGuiApplication::screenAdded, context_.get(), [this](QScreen* screen) {
            watch(screen);
            displayChanged_();
        });
        QObject::connect(application, &QGuiApplication::screenRemoved, context_.get(), [this] { displayChanged_(); });
        QObject::connect(application, &QGuiApplication::primaryScreenChanged, context_.get(),
                         [this] { displayChanged_(); });
        for (QScreen* screen : QGuiApplication::screens())
            watch(screen);
    }

    void unsubscribe() { context_.reset(); }

private:
    void watch(QScreen* screen)
    {
        QObject::connect(screen, &QScreen::geometryChanged, context_.get(), [this] { displayChanged_(); });
    }

    std::function<void()> displayChanged_;
    std::unique_ptr<QObject> context_; // its end disconnects everything
};

class UIController final : public IUIController {
public:
    explicit UIController(std::unique_ptr<common::ITaskQueue> queue)
        : queue_(std::move(queue)), observer_([this] { displayChanged(); })
    {
        observer_.subscribe();
    }

    ~UIController() override
    {
        queue_->finish(common::EMPTY_TASK, true);
        for (auto& frame : frames_)
            frame->hide();
        observer_.unsubscribe();
        frames_.clear();
    }

    void postDrawRects(std::vector<common::MonitorData> rects) override
    {
        queue_->push([this, rects = std::move(rects)](bool&, std::size_t) { drawRects(rects); });
    }

    void postShowAllFrame() override
    {
        queue_->push([this](bool&, std::size_t) {
            for (auto& frame : frames_)
                frame->show();
        });
    }

    void postHideAllFrame() override
    {
        queue_->push([this](bool&, std::size_t) {
            for (auto& frame : frames_)
                frame->hide();
        });
    }

private:
    void drawRects(std::vector<common::MonitorData> const& rects)
    {
        frames_.clear();
        for (auto const& data : rects) {
            QRect const wanted(data.rect._left, data.rect._top, std::abs(data.rect._right - data.rect._left),
                               std::abs(data.rect._bottom - data.rect._top));
            for (QScreen* screen : QGuiApplication::screens()) {
                if (screen->geometry() != wanted)
                    continue;
                frames_.push_back(std::make_unique<FrameWindowController>(screen));
                frames_.back()->show();
                break;
            }
        }
    }

    void displayChanged()
    {
        if (auto* delegate = getDelegate())
            delegate->uiControllerDisplayChanged();
    }

    std::unique_ptr<common::ITaskQueue> queue_;
    std::vector<std::unique_ptr<FrameWindowController>> frames_;
    DisplayChangeNotificationObserver observer_;
};

} // namespace

std::unique_ptr<IUIController> IUIController::create(std::unique_ptr<common::ITaskQueue> queue)
{
    return std::make_unique<UIController>(std::move(queue));
}

} // namespace rc
