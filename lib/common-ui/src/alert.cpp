#include "common-ui/alert.h"

#include <algorithm>
#include <deque>

#include <QDialogButtonBox>
#include <QGridLayout>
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
    box_->setParent(window, box_->windowFlags());
    box_->setWindowModality(Qt::WindowModal);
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
    if (queue_)
        box_->open(); // modal for its window
    else
        box_->show();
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
