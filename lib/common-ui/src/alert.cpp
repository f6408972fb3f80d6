#include "common-ui/alert.h"

#include <algorithm>
#include <deque>

#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "common-ui/bundle_images.h"

namespace corvale::ui {

namespace {
const QString kSheetQueueName = QStringLiteral("corvale-sheet-queue");
}

// The sheets of one window, shown one at a time in the order begun. A child
// of the window: it goes with it.
class Alert::SheetQueue final : public QObject {
public:
    explicit SheetQueue(QWidget* window) : QObject(window), window_(window) { setObjectName(kSheetQueueName); }

    static SheetQueue* of(QWidget* window)
    {
        for (auto* child : window->findChildren<QObject*>(kSheetQueueName, Qt::FindDirectChildrenOnly))
            if (auto* queue = dynamic_cast<SheetQueue*>(child))
                return queue;
        return new SheetQueue(window);
    }

    QWidget* window() const { return window_; }

    void add(std::shared_ptr<Alert> const& alert)
    {
        waiting_.push_back(alert);
        showNext();
    }

    void remove(Alert const* alert)
    {
        waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                      [&](auto const& waiting) { return waiting.lock().get() == alert; }),
                       waiting_.end());
    }

    // The shown sheet ended: the next one follows once the ended one is gone.
    void ended(Alert const* alert)
    {
        if (shown_ != alert)
            return;
        shown_ = nullptr;
        QMetaObject::invokeMethod(this, [this] { showNext(); }, Qt::QueuedConnection);
    }

private:
    void showNext()
    {
        while (!shown_ && !waiting_.empty()) {
            const auto next = waiting_.front().lock();
            waiting_.pop_front();
            if (next && next->isOpen()) {
                shown_ = next.get();
                next->show();
            }
        }
    }

    QWidget* const window_;
    std::deque<std::weak_ptr<Alert>> waiting_; // an open alert keeps itself alive
    Alert const* shown_ = nullptr;
};

// Where a shown sheet lies: a band across the top of its window, as wide as
// the window and kept there as the window moves, with the window's own
// content laid out below it for as long as it shows (the window grows when
// the band and the content need more room). The band is a window of its own,
// modal for its window, put above it whenever the window comes up.
class Alert::SheetPanel final : public QWidget {
public:
    SheetPanel(QWidget* window, QMessageBox* box)
        : QWidget(window, Qt::Dialog | Qt::FramelessWindowHint |
                             (window->windowFlags() & Qt::WindowStaysOnTopHint)),
          window_(window), box_(box)
    {
        setObjectName(QStringLiteral("corvale-sheet"));
        setWindowModality(Qt::WindowModal);
        // A shade darker than the window: it stands apart from the content
        // below it without a line of its own.
        auto shade = palette();
        shade.setColor(QPalette::Window, shade.color(QPalette::Window).darker(106));
        setPalette(shade);
        setAutoFillBackground(true);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addStretch(1);
        layout->addWidget(box);
        layout->addStretch(1);
        if (auto* windowLayout = window->layout())
            contentTop_ = windowLayout->contentsMargins().top();
        window->installEventFilter(this);
    }

    // Shows the sheet in its place, once its window shows, and gives it the
    // keyboard.
    void present()
    {
        if (withdrawn_ || !box_ || !window_->isVisible())
            return;
        box_->show();
        show();
        // The dialog takes its size as it shows: the band gets its own before
        // anything of it is drawn.
        layout()->activate();
        place();
        raise();
        if (focused_)
            return;
        focused_ = true;
        activateWindow();
        if (auto* button = box_->defaultButton())
            button->setFocus(Qt::OtherFocusReason);
    }

    // The sheet has ended: the window's content and size are its own again.
    void withdraw()
    {
        if (withdrawn_)
            return;
        withdrawn_ = true;
        window_->removeEventFilter(this);
        hide();
        setContentTop(contentTop_);
        if (grownTo_ && window_->size() == *grownTo_)
            window_->resize(grownFrom_);
    }

protected:
    bool event(QEvent* event) override
    {
        const bool handled = QWidget::event(event);
        // The sheet's own size changed (a longer title on a counting button).
        if (event->type() == QEvent::LayoutRequest && isVisible() && !withdrawn_)
            place();
        return handled;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != window_ || withdrawn_)
            return false;
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::ZOrderChange:
        case QEvent::WindowActivate:
            // The window came up, over the sheet if nothing is done.
            QMetaObject::invokeMethod(this, [this] { present(); }, Qt::QueuedConnection);
            break;
        case QEvent::Hide:
            // Away with its window; back when the window shows again.
            hide();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            QMetaObject::invokeMethod(this, [this] {
                if (isVisible())
                    place();
            }, Qt::QueuedConnection);
            break;
        default:
            break;
        }
        return false;
    }

private:
    void setContentTop(int top)
    {
        if (auto* windowLayout = window_->layout()) {
            auto margins = windowLayout->contentsMargins();
            if (margins.top() != top) {
                margins.setTop(top);
                windowLayout->setContentsMargins(margins);
            }
        }
    }

    // As wide as the window, at its top; the window grows to hold the sheet
    // and its content below it.
    void place()
    {
        if (withdrawn_ || !box_)
            return;
        const QSize sheet = layout()->totalMinimumSize();
        setContentTop(contentTop_ + sheet.height());
        QSize needed(std::max(window_->width(), sheet.width()), sheet.height());
        if (auto* windowLayout = window_->layout()) {
            windowLayout->activate();
            needed = needed.expandedTo(windowLayout->totalMinimumSize());
            if (windowLayout->hasHeightForWidth())
                needed.setHeight(std::max(needed.height(), windowLayout->totalHeightForWidth(needed.width())));
        }
        if (needed.width() > window_->width() || needed.height() > window_->height()) {
            if (!grownTo_)
                grownFrom_ = window_->size();
            window_->resize(needed.expandedTo(window_->size()));
            grownTo_ = window_->size();
        }
        const QRect band(window_->mapToGlobal(QPoint(0, 0)), QSize(window_->width(), sheet.height()));
        if (geometry() != band)
            setGeometry(band);
    }

    QWidget* const window_;
    QPointer<QMessageBox> box_;
    int contentTop_ = 0;
    bool focused_ = false;
    bool withdrawn_ = false;
    QSize grownFrom_;
    std::optional<QSize> grownTo_;
};

std::shared_ptr<Alert> Alert::create()
{
    return std::shared_ptr<Alert>(new Alert);
}

Alert::Alert() : box_(new QMessageBox)
{
    box_->setIconPixmap(applicationIcon(QSize(64, 64)));
    box_->setTextFormat(Qt::PlainText);
    QObject::connect(box_, &QDialog::finished, box_, [this] {
        int response = kAbortResponse;
        if (endResponse_) {
            response = *endResponse_;
        } else if (const auto clicked = std::find(buttons_.begin(), buttons_.end(), box_->clickedButton());
                   clicked != buttons_.end()) {
            response = kFirstButtonReturn + static_cast<int>(clicked - buttons_.begin());
        }
        finish(response);
    });
    // The window went, and its sheets with it: nobody is left to answer.
    QObject::connect(box_, &QObject::destroyed, [this] {
        // The box is half destroyed: this alert must no longer look at it.
        box_.clear();
        if (state_ == State::Open) {
            state_ = State::Ended;
            if (countdownTimer_)
                countdownTimer_->stop();
            completion_ = nullptr;
            keepAlive_.reset(); // last: may destroy this alert
        }
    });
}

Alert::~Alert()
{
    if (box_) {
        QObject::disconnect(box_, nullptr, nullptr, nullptr);
        if (state_ == State::New)
            delete box_.data();
    }
}

QMessageBox* Alert::box() const
{
    return box_;
}

void Alert::setMessageText(QString const& text)
{
    box_->setText(text);
}

void Alert::setInformativeText(QString const& text)
{
    box_->setInformativeText(text);
}

void Alert::setAccessoryView(QWidget* view)
{
    accessoryView_ = view;
}

QPushButton* Alert::addButtonWithTitle(QString const& title)
{
    auto* button = box_->addButton(title, QMessageBox::ActionRole);
    if (buttons_.empty())
        box_->setDefaultButton(button);
    buttons_.push_back(button);
    return button;
}

std::vector<QPushButton*> Alert::buttons() const
{
    return buttons_;
}

void Alert::beginSheetModalForWindow(QWidget* window, Completion completion)
{
    if (state_ != State::New || !window)
        return;
    state_ = State::Open;
    completion_ = std::move(completion);
    keepAlive_ = shared_from_this();
    // Part of the window from now on: it goes with it, even while it waits.
    box_->setParent(window, Qt::Widget);
    queue_ = SheetQueue::of(window);
    queue_->add(keepAlive_);
}

void Alert::beginModal(Completion completion)
{
    if (state_ != State::New)
        return;
    state_ = State::Open;
    completion_ = std::move(completion);
    keepAlive_ = shared_from_this();
    box_->setWindowModality(Qt::ApplicationModal);
    show();
}

void Alert::show()
{
    if (accessoryView_) {
        // Between the texts and the buttons: the button box moves a row down.
        if (auto* grid = qobject_cast<QGridLayout*>(box_->layout())) {
            if (auto* buttonBox = box_->findChild<QDialogButtonBox*>()) {
                int row = 0, column = 0, rows = 0, columns = 0;
                grid->getItemPosition(grid->indexOf(buttonBox), &row, &column, &rows, &columns);
                grid->removeWidget(buttonBox);
                grid->addWidget(accessoryView_, row, 1, 1, std::max(1, columns - 1));
                grid->addWidget(buttonBox, row + 1, column, rows, columns);
            }
        }
    }
    shown_ = true;
    if (queue_) {
        // The dialog stays where the sheet's band puts it.
        box_->setAttribute(Qt::WA_Moved);
        panel_ = new SheetPanel(queue_->window(), box_);
        panel_->present();
    } else {
        box_->show();
    }
}

void Alert::endSheet(int response)
{
    if (state_ != State::Open)
        return;
    if (shown_) {
        endResponse_ = response;
        box_->done(0); // finishes through the dialog's finished()
        return;
    }
    finish(response);
}

void Alert::dismiss()
{
    if (state_ != State::Open)
        return;
    completion_ = nullptr;
    endSheet(kAbortResponse);
}

void Alert::finish(int response)
{
    if (state_ != State::Open)
        return;
    state_ = State::Ended;
    if (countdownTimer_) {
        // This may run inside the timer's own tick: it goes later.
        countdownTimer_->stop();
        countdownTimer_.release()->deleteLater();
    }
    if (queue_) {
        queue_->remove(this);
        queue_->ended(this);
    }
    auto completion = std::move(completion_);
    const auto self = std::move(keepAlive_);
    box_->hide();
    box_->deleteLater();
    if (panel_) {
        panel_->withdraw();
        panel_->deleteLater();
    }
    if (completion)
        completion(response);
}

void Alert::startCountdown(Countdown countdown)
{
    if (countdown.button < 0 || countdown.button >= static_cast<int>(buttons_.size()) || state_ == State::Ended)
        return;
    countdown_ = countdown;
    count_ = countdown.from;
    countdownTitle_ = buttons_[static_cast<std::size_t>(countdown.button)]->text();
    countdownTimer_ = std::make_unique<QTimer>();
    countdownTimer_->setInterval(static_cast<int>(countdown.tick.count()));
    // The customer reads the seconds: no early ticks.
    countdownTimer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(countdownTimer_.get(), &QTimer::timeout, [this] { tick(); });
    countdownTimer_->start();
}

void Alert::tick()
{
    auto* button = buttons_[static_cast<std::size_t>(countdown_.button)];
    button->setText(QStringLiteral("%1 (%2)").arg(countdownTitle_).arg(count_));
    if (count_ == countdown_.last) {
        countdownTimer_->stop();
        endSheet(countdown_.endCode);
        return;
    }
    --count_;
}

} // namespace corvale::ui
