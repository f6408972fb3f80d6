#pragma once
// A prompt shown as a sheet on a window (or as a window of its own, modal
// for the whole application): the application's icon, a message,
// an optional informative text and accessory view, and buttons in the order
// they are added. The first button answers kFirstButtonReturn, the second
// kSecondButtonReturn, and so on; endSheet() answers with the code it is
// given. The completion runs once, with the answer, on the main thread.
//
// A sheet lies in its window: a band across the window's top, as wide as the
// window, with the window's content laid out below it while it shows (the
// window grows if it must, and gets its size back after); the rest of the
// window takes no input meanwhile. Sheets of one window are shown one at a
// time: a sheet begun while another is up waits until that one ends (and may
// be ended while it waits).
//
// An alert keeps itself alive while its sheet is up; its creator may keep a
// pointer to end it later. Main thread only.
//
//   auto alert = corvale::ui::Alert::create();
//   alert->setMessageText(loc->getLocMessage(103));
//   alert->addButtonWithTitle(loc->getLocMessage(109));
//   alert->addButtonWithTitle(loc->getLocMessage(14));
//   alert->beginSheetModalForWindow(window, [](int response) { ... });
//   alert->startCountdown({.button = 1, .from = 9, .last = 0, .endCode = 2000});

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QString>

class QMessageBox;
class QPushButton;
class QTimer;
class QWidget;

namespace corvale::ui {

class Alert : public std::enable_shared_from_this<Alert> {
public:
    static constexpr int kFirstButtonReturn = 1000;
    static constexpr int kSecondButtonReturn = 1001;
    static constexpr int kAbortResponse = -1001;

    using Completion = std::function<void(int response)>;

    // A count shown on one of the alert's buttons, once per tick: the button
    // keeps its title for the first tick, then reads "<title> (<n>)" with
    // n = from, from - 1, ...; on the tick that shows `last` the sheet ends
    // with `endCode`. It stops when the sheet ends, however it ends.
    struct Countdown {
        int button = 0;
        int from = 9;
        int last = 0;
        int endCode = kAbortResponse;
        std::chrono::milliseconds tick{1000};
    };

    static std::shared_ptr<Alert> create();
    ~Alert();
    Alert(Alert const&) = delete;
    Alert& operator=(Alert const&) = delete;

    void setMessageText(QString const& text);
    void setInformativeText(QString const& text);
    // Shown between the texts and the buttons; the sheet takes it over.
    void setAccessoryView(QWidget* view);
    QPushButton* addButtonWithTitle(QString const& title);
    std::vector<QPushButton*> buttons() const;

    // Shows the sheet on `window` (after the sheets before it) and calls
    // `completion` once with the answer.
    void beginSheetModalForWindow(QWidget* window, Completion completion);
    // Shows the alert as a window of its own, modal for the whole
    // application, and calls `completion` once with the answer.
    void beginModal(Completion completion);
    // Ends the sheet, shown or waiting, with `response`; nothing once it has
    // ended or when it was never begun.
    void endSheet(int response);
    // Ends the sheet, shown or waiting, without an answer: the completion is
    // not called. Nothing once it has ended or when it was never begun.
    void dismiss();
    // Whether the sheet was begun and has not ended.
    bool isOpen() const { return state_ == State::Open; }

    void startCountdown(Countdown countdown);

    // The sheet's dialog (for tests and screenshots): null once it has ended.
    QMessageBox* box() const;

private:
    Alert();

    enum class State { New, Open, Ended };
    class SheetQueue;
    friend class SheetQueue;
    class SheetPanel;

    void show();
    void finish(int response);
    void tick();

    QPointer<QMessageBox> box_;
    QPointer<QWidget> accessoryView_;
    std::vector<QPushButton*> buttons_;
    State state_ = State::New;
    bool shown_ = false;
    Completion completion_;
    std::shared_ptr<Alert> keepAlive_;
    QPointer<SheetQueue> queue_;
    QPointer<SheetPanel> panel_;
    std::optional<int> endResponse_;

    std::unique_ptr<QTimer> countdownTimer_;
    Countdown countdown_;
    int count_ = 0;
    QString countdownTitle_;
};

} // namespace corvale::ui
