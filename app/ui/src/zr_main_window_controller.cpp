/*
 * Runs a small window that stays on top, with a status line and "hide" and "stop sharing" buttons.
 * The button texts are set, and the window's height is fitted, when it is shown or its status
 * changes. Every close request goes through closeIfConfirmed: it asks to confirm ending the
 * session and then calls the close-request callback, unless confirmation was suppressed.
 * forceCloseWindow calls that callback directly. Permission and credential prompts open as sheets
 * on the window, and some of them count down and end with kCountdownRanOut when nobody answers.
 */
#include "ui/zr_main_window_controller.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "common-ui/bundle_images.h"
#include "common-ui/localization_wrapper.h"
#include "common-ui/nib.h"
#include "ui/message_ids.h"
#include "ui/prompts.h"

namespace corvale::ui {

namespace {

// The code a prompt ends with when its countdown runs out.
constexpr int kCountdownRanOut = 2000;

std::unique_ptr<QWidget> buildLegacyWindow()
{
    // A floating window: it stays above the others.
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    window->setMinimumWidth(440);
    auto* layout = new QHBoxLayout(window.get());
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(16);

    auto* icon = new QLabel(window.get());
    icon->setPixmap(applicationIcon(QSize(48, 48)));
    layout->addWidget(icon, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    auto* status = new QLabel(window.get());
    status->setObjectName(QStringLiteral("statusText"));
    status->setWordWrap(true);
    column->addWidget(status);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // The object names match the outlet lookups in windowDidLoad.
    for (const char* name : {"hide", "stopSharing"}) {
        auto* button = new QPushButton(window.get());
        button->setObjectName(QString::fromLatin1(name));
        buttons->addWidget(button);
    }
    column->addLayout(buttons);
    layout->addLayout(column, 1);
    return window;
}

const NibRegistration kNib("ZRMainWindowController", buildLegacyWindow);

// A shown window keeps its size when a text in it wraps onto more lines (a
// top-level window's layout gives its minimum no height for wrapped text), so
// after a change it is made as high as its texts need at its width. A window
// not shown yet gets that size when it shows.
void fitHeightToTexts(QWidget* window)
{
    auto* layout = window ? window->layout() : nullptr;
    // A hidden window is left alone; it gets its size when it is shown.
    if (!layout || !window->isVisible())
        return;
    layout->activate();
    // A layout whose height depends on its width is measured at the window's current width, so the
    // wrapped status text gets the lines it needs.
    const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(window->width())
                                                   : layout->totalSizeHint().height();
    window->setMinimumHeight(needed);
    if (window->height() != needed)
        window->resize(window->width(), needed);
}

} // namespace

ZRMainWindowController::ZRMainWindowController(std::string windowNibName)
    : WindowController(std::move(windowNibName))
{
}

ZRMainWindowController::~ZRMainWindowController() = default;

QString ZRMainWindowController::text(std::uint32_t id) const
{
    // Without a localization, messages are empty strings.
    return loc_ ? loc_->getLocMessage(id) : QString(QLatin1String(""));
}

void ZRMainWindowController::windowDidLoad()
{
    stopSharing_ = outlet<QPushButton>("stopSharing");
    hide_ = outlet<QPushButton>("hide");
    statusText_ = outlet<QLabel>("statusText");
    if (stopSharing_)
        QObject::connect(stopSharing_, &QPushButton::clicked, window(), [this] { onStopSharing(); });
    if (hide_)
        QObject::connect(hide_, &QPushButton::clicked, window(), [this] { onHide(); });
}

void ZRMainWindowController::setLocalizationWithLoc(std::shared_ptr<LocalizationWrapper> loc)
{
    loc_ = std::move(loc);
}

void ZRMainWindowController::showWindow()
{
    WindowController::showWindow();
    if (stopSharing_) {
        // The texts are set only when the window is shown, so the localization must be set before
        // then. adjustSize lets each button fit its translated text.
        stopSharing_->setText(text(msg::kStopSharingButton));
        stopSharing_->adjustSize();
    }
    if (hide_) {
        hide_->setText(text(msg::kHideButton));
        hide_->adjustSize();
    }
    fitHeightToTexts(window());
}

void ZRMainWindowController::setTitleWithTitle(QString const& title)
{
    if (auto* shown = window())
        shown->setWindowTitle(title);
}

void ZRMainWindowController::setStatusWithPermissionRequesterMode(bool permissionRequesterMode)
{
    permissionRequesterMode_ = permissionRequesterMode;
    // Calling window() makes sure the window is loaded, so the statusText_ outlet exists before it
    // is used.
    window();
    if (statusText_)
        statusText_->setText(text(permissionRequesterMode ? msg::kStatusPermissionsMissing : msg::kStatusSharing));
    fitHeightToTexts(window());
}

void ZRMainWindowController::suppressConfirmationDialog()
{
    suppressCloseConfirmation_ = true;
}

void ZRMainWindowController::setCloseRequestWithCallback(std::function<void()> callback)
{
    onCloseRequest_ = std::move(callback);
}

// Always false: the window never closes itself here; closing happens only through the
// close-request callback after confirmation.
bool ZRMainWindowController::windowShouldClose()
{
    closeIfConfirmed();
    return false;
}

void ZRMainWindowController::onStopSharing()
{
    closeIfConfirmed();
}

void ZRMainWindowController::onHide()
{
    if (auto* shown = window())
        shown->showMinimized();
}

void ZRMainWindowController::closeWindow()
{
    // While the window asks for permissions, closeWindow is ignored.
    if (!permissionRequesterMode_)
        closeIfConfirmed();
}

void ZRMainWindowController::forceCloseWindow()
{
    if (onCloseRequest_)
        onCloseRequest_();
}

void ZRMainWindowController::closeIfConfirmed()
{
    // When confirmation is suppressed, this does nothing at all; neither the question nor the
    // close request happens.
    if (suppressCloseConfirmation_)
        return;
    showEndSessionConfirmationWithCallback([this](bool cancelled) {
        // The close request is made only when the confirmation was not cancelled.
        if (!cancelled && onCloseRequest_)
            onCloseRequest_();
    });
}

void ZRMainWindowController::showUnattendedPermissionWithCallback(BoolCallback callback)
{
    auto alert = prompts::unattendedAccess(loc_.get());
    alert->beginSheetModalForWindow(window(), [callback = std::move(callback)](int response) {
        if (callback)
            callback(response == Alert::kFirstButtonReturn);
    });
    // Counts down on button 1 from 9 to 0 and then ends the prompt with kCountdownRanOut, which
    // the callback above treats as a refusal.
    alert->startCountdown({.button = 1, .from = 9, .last = 0, .endCode = kCountdownRanOut, .tick = countdownTick_});
}

void ZRMainWindowController::showRemoteControlPermissionWithAgentName(QString const& agentName,
                                                                      RemoteControlCallback callback)
{
    auto alert = prompts::remoteControl(loc_.get(), agentName);
    alert->beginSheetModalForWindow(window(), [callback = std::move(callback)](int response) {
        if (!callback)
            return;
        switch (response) {
        case Alert::kFirstButtonReturn:
            // The first button grants without the locked-screen flag that the countdown case sets.
            return callback(true, false);
        case kCountdownRanOut:
            // Granted when nobody answers: the service locks the screen first.
            return callback(true, true);
        default:
            return callback(false, false);
        }
    });
    // Counts down on button 0 from 19 to 0, so an unanswered prompt ends as the granted case
    // above.
    alert->startCountdown({.button = 0, .from = 19, .last = 0, .endCode = kCountdownRanOut, .tick = countdownTick_});
}

void ZRMainWindowController::showEndSessionConfirmationWithCallback(BoolCallback callback)
{
    prompts::endSession(loc_.get())->beginSheetModalForWindow(window(), [callback = std::move(callback)](int response) {
        if (callback)
            callback(response != Alert::kFirstButtonReturn);
    });
}

void ZRMainWindowController::showFileBrowserPermissionWithCallback(BoolCallback callback)
{
    auto alert = prompts::fileBrowsing(loc_.get());
    alert->beginSheetModalForWindow(window(), [callback = std::move(callback)](int response) {
        if (callback)
            callback(response == Alert::kFirstButtonReturn);
    });
    alert->startCountdown({.button = 1, .from = 9, .last = 0, .endCode = kCountdownRanOut, .tick = countdownTick_});
}

void ZRMainWindowController::showProxyCredentialsDialogWithProxyUrl(QString const& proxyUrl,
                                                                    QString const& username,
                                                                    QString const& password,
                                                                    ProxyCredentialsCallback callback)
{
    auto prompt = prompts::proxyCredentials(loc_.get(), proxyUrl, username, password);
    prompt.alert->beginSheetModalForWindow(
        window(), [callback = std::move(callback), credentials = std::move(prompt.credentials)](int response) {
            if (callback)
                callback(response != Alert::kFirstButtonReturn, credentials->username(), credentials->password());
        });
}

} // namespace corvale::ui
