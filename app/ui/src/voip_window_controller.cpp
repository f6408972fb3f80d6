/*
 * Drives a call window built from a registered widget tree. windowDidLoad finds the named widgets
 * and wires their clicks, and the setters then restyle them. A layout change is queued on context_
 * and applied by applyLayout from a table of what each layout shows, while a status change applies
 * at once. Clicks and timer expiries become integer events passed to a single handler through
 * report; accepting an incoming call first asks for microphone access on newer platforms. The
 * auto-decline timer and the call-length timer are both torn down through stopTimer, and the ended
 * layout and closeWindow both reset the microphone state.
 */
#include "ui/voip_window_controller.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "common-ui/bundle_images.h"
#include "common-ui/localization_wrapper.h"
#include "common-ui/nib.h"
#include "ui/message_ids.h"
#include "ui_images.h"

namespace corvale::ui {

// Background of the first button when styleAccept makes it the accept button.
QColor acceptCallColor()
{
    return QColor(0, 128, 0);
}

// Pressed colour of the accept button.
QColor acceptCallColorHighLight()
{
    return QColor(27, 135, 86);
}

// Pressed colour of the hang-up button; its background comes from systemRedColor.
QColor declineCallColorHighLight()
{
    return QColor(211, 58, 97);
}

namespace {

constexpr QSize kAvatarSize(96, 96);
constexpr QSize kCallButtonSize(64, 64);
constexpr QSize kCallButtonIconSize(30, 30);
constexpr QSize kMutedIconSize(26, 26);

// These integers come in through switchLayoutWithLayout and setCallStatusWithStatus and go out to
// the event handler. Status has no 1 or 2, and applyStatus leaves the line untouched for those
// values.
enum Layout { kNothing = 0, kIncoming = 1, kConnecting = 2, kRunning = 3, kCustomerOnly = 4, kEnded = 5 };
enum Status { kNormal = 0, kCallLength = 3, kMicrophoneRefused = 4, kWaitingForMicrophone = 5 };
enum Event { kWindowClosed = 0, kAccepted = 1, kDeclined = 2, kMuteToggled = 3, kHungUp = 4 };

// The object name is the key that windowDidLoad's outlet lookups use, so renaming a widget here
// breaks its outlet.
QLabel* namedLabel(const char* name, QWidget* parent, Qt::Alignment alignment = Qt::AlignCenter)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(alignment);
    return label;
}

RoundedColoredButton* roundButton(const char* name, QSize size, QWidget* parent)
{
    auto* button = new RoundedColoredButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(size);
    return button;
}

// A participant's picture with the muted indicator on its lower right: the
// indicator is a child of the picture and goes with it.
QLabel* participant(const char* image, const char* mutedIcon, QWidget* parent)
{
    auto* picture = namedLabel(image, parent);
    picture->setFixedSize(kAvatarSize);
    auto* muted = roundButton(mutedIcon, kMutedIconSize, picture);
    // Puts the indicator in the picture's lower right corner: 96 - 26 = 70, so it sits at (70, 70)
    // and fills the picture's last 26 pixels each way.
    muted->move(kAvatarSize.width() - kMutedIconSize.width(), kAvatarSize.height() - kMutedIconSize.height());
    muted->setBgColor(Qt::white);
    muted->setHighlightColor(Qt::white);
    muted->setIcon(QIcon(tintedImage(bundleImage(QStringLiteral("microphone_off"), QSize(16, 16)), Qt::black)));
    muted->setIconSize(QSize(16, 16));
    muted->setFocusPolicy(Qt::NoFocus);
    // The indicator only shows state, so clicks pass through it to the picture.
    muted->setAttribute(Qt::WA_TransparentForMouseEvents);
    return picture;
}

// A round button with its caption below.
QWidget* buttonStack(const char* view, const char* button, const char* caption, QWidget* parent)
{
    auto* stack = new QWidget(parent);
    stack->setObjectName(QString::fromLatin1(view));
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* round = roundButton(button, kCallButtonSize, stack);
    round->setIconSize(kCallButtonIconSize);
    layout->addWidget(round, 0, Qt::AlignHCenter);
    layout->addWidget(namedLabel(caption, stack));
    return stack;
}

std::unique_ptr<QWidget> buildCallWindow()
{
    ensureUiImages();
    // Closed through its own buttons only: no close button in the title bar.
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    window->setFixedWidth(380);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);

    auto* title = namedLabel("_titleLabel", window.get());
    title->setWordWrap(true);
    QFont large = title->font();
    // The title is drawn 25% larger than the default font, and bold.
    large.setPointSizeF(large.pointSizeF() * 1.25);
    large.setBold(true);
    title->setFont(large);
    layout->addWidget(title);
    layout->addWidget(namedLabel("_agentNameLabel", window.get()));

    auto* people = new QHBoxLayout;
    people->setSpacing(28);
    people->addStretch(1);
    people->addWidget(participant("_customerImage", "_customerMutedIcon", window.get()));
    people->addWidget(participant("_agentImage", "_agentMutedIcon", window.get()));
    people->addStretch(1);
    layout->addLayout(people);

    auto* status = namedLabel("_statusLabel", window.get());
    status->setWordWrap(true);
    layout->addWidget(status);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(48);
    buttons->addStretch(1);
    buttons->addWidget(buttonStack("_firstButtonStackView", "_firstButton", "_firstButtonLabel", window.get()));
    buttons->addWidget(buttonStack("_secondButtonStackView", "_secondButton", "_secondButtonLabel", window.get()));
    buttons->addStretch(1);
    layout->addLayout(buttons);

    auto* close = new QPushButton(window.get());
    close->setObjectName(QStringLiteral("_closeButton"));
    layout->addWidget(close, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    window->setMinimumHeight(400);
    return window;
}

// Registers the builder under this name so that the window controller can create the window from
// it.
const NibRegistration kNib("VoIPWindowController", buildCallWindow);

// Every helper here accepts a null widget, because an outlet whose name was not found stays null.
void setShown(QWidget* widget, bool shown)
{
    if (widget)
        widget->setVisible(shown);
}

void setShown(std::initializer_list<QWidget*> widgets, bool shown)
{
    for (auto* widget : widgets)
        setShown(widget, shown);
}

void setText(QLabel* label, QString const& text)
{
    if (label)
        label->setText(text);
}

void setImage(QLabel* label, const char* name)
{
    if (label)
        label->setPixmap(bundleImage(QString::fromLatin1(name), label->size()));
}

void setIcon(QPushButton* button, const char* name)
{
    if (button)
        button->setIcon(QIcon(bundleImage(QString::fromLatin1(name), button->iconSize())));
}

// Stops a timer; it may be the one whose tick is running, so it goes later.
void stopTimer(std::unique_ptr<QTimer>& timer)
{
    if (!timer)
        return;
    timer->stop();
    // The unique_ptr is emptied at once, so later checks see no timer. The QTimer itself is
    // deleted only once control returns to the event loop, so a timer stopped from inside its own
    // timeout handler is not destroyed under that handler.
    timer.release()->deleteLater();
}

// Under an hour the result is minutes:seconds, for example 75 → "01:15". From an hour on, the
// hours are added: 3725 → hours 1, minutes 3725/60 − 60 = 2, seconds 5 → "01:02:05".
QString formatCallLength(long long seconds)
{
    if (seconds < 3600)
        return QString::asprintf("%02lld:%02lld", seconds / 60, seconds % 60);
    const long long hours = seconds / 3600;
    return QString::asprintf("%02lld:%02lld:%02lld", hours, seconds / 60 - 60 * hours, seconds % 60);
}

} // namespace

// The platform version is read once here; later checks against 10.14 compare this stored value.
VoIPWindowController::VoIPWindowController(std::string windowNibName,
                                           std::unique_ptr<osapi::IMicrophoneAccess> microphone, Timing timing)
    : WindowController(std::move(windowNibName)), timing_(std::move(timing)),
      platformVersion_(osapi::platformVersion()), microphone_(std::move(microphone))
{
}

VoIPWindowController::~VoIPWindowController() = default;

QString VoIPWindowController::text(std::uint32_t id) const
{
    // Without a localization every message is an empty string.
    return localization_ ? localization_->getLocMessage(id) : QString();
}

// The click connections use the window as their context, so they end when the window is destroyed.
// The muted icons show values that were set before the window loaded.
void VoIPWindowController::windowDidLoad()
{
    titleLabel_ = outlet<QLabel>("_titleLabel");
    agentNameLabel_ = outlet<QLabel>("_agentNameLabel");
    statusLabel_ = outlet<QLabel>("_statusLabel");
    agentImage_ = outlet<QLabel>("_agentImage");
    agentMutedIcon_ = outlet<RoundedColoredButton>("_agentMutedIcon");
    customerImage_ = outlet<QLabel>("_customerImage");
    customerMutedIcon_ = outlet<RoundedColoredButton>("_customerMutedIcon");
    firstButton_ = outlet<RoundedColoredButton>("_firstButton");
    secondButton_ = outlet<RoundedColoredButton>("_secondButton");
    closeButton_ = outlet<QPushButton>("_closeButton");
    firstButtonLabel_ = outlet<QLabel>("_firstButtonLabel");
    secondButtonLabel_ = outlet<QLabel>("_secondButtonLabel");
    firstButtonStackView_ = outlet<QWidget>("_firstButtonStackView");
    secondButtonStackView_ = outlet<QWidget>("_secondButtonStackView");
    if (firstButton_)
        QObject::connect(firstButton_, &QPushButton::clicked, window(), [this] { onFirstButtonClicked(); });
    if (secondButton_)
        QObject::connect(secondButton_, &QPushButton::clicked, window(), [this] { onSecondButtonPressed(); });
    if (closeButton_)
        QObject::connect(closeButton_, &QPushButton::clicked, window(), [this] { onCloseButtonPressed(); });
    setShown(agentMutedIcon_, agentMicrophoneMuted_);
    setShown(customerMutedIcon_, microphoneMuted_);

    applyStatus();
    // The layout stored before loading is applied through the same queued path, so it appears only
    // once the current event has finished.
    switchLayoutWithLayout(currentLayout_);
}

void VoIPWindowController::showWindow()
{
    WindowController::showWindow();
}

void VoIPWindowController::setEventHandlerWithHandler(EventHandler handler)
{
    eventHandler_ = std::move(handler);
}

void VoIPWindowController::switchLayoutWithLayout(int layout)
{
    currentLayout_ = layout;
    // Before the window loads the value is only stored, and windowDidLoad applies it later. After
    // loading, each call queues one applyLayout that reads currentLayout_ when it runs, so after
    // several quick calls each queued run shows the last layout.
    if (isWindowLoaded())
        QMetaObject::invokeMethod(&context_, [this] { applyLayout(); }, Qt::QueuedConnection);
}

void VoIPWindowController::setCallStatusWithStatus(int status)
{
    callStatus_ = status;
    // Unlike layouts, a status is applied right away once the window is loaded.
    if (isWindowLoaded())
        applyStatus();
}

void VoIPWindowController::setAgentNameWithName(QString const& name)
{
    // Only the next applyLayout reads the name; the texts already on screen keep the old one.
    agentName_ = name;
}

void VoIPWindowController::setTalkingParticipantNameWithName(QString const& name)
{
    talkingParticipant_ = name;
}

void VoIPWindowController::setMicrophoneMutedWithMuted(bool muted)
{
    microphoneMuted_ = muted;
    // Applied straight away; if the window is not loaded yet, the null outlets make this a no-op
    // apart from storing the value.
    applyMicrophoneMuted();
}

void VoIPWindowController::setMicrophoneEnabledWithEnabled(bool enabled)
{
    // Takes effect only the next time styleMicrophone runs and enables or disables the first
    // button.
    microphoneEnabled_ = enabled;
}

void VoIPWindowController::setAgentMicrophoneMutedWithMuted(bool muted)
{
    agentMicrophoneMuted_ = muted;
    setShown(agentMutedIcon_, muted);
}

void VoIPWindowController::setAutoDecline()
{
    // The timer is created inside a call queued on context_, so arming takes effect only after the
    // current event.
    QMetaObject::invokeMethod(
        &context_,
        [this] {
            // Armed again: the earlier countdown no longer counts.
            stopTimer(autoDeclineTimer_);
            autoDeclineTimer_ = std::make_unique<QTimer>();
            autoDeclineTimer_->setSingleShot(true);
            autoDeclineTimer_->setTimerType(Qt::PreciseTimer);
            QObject::connect(autoDeclineTimer_.get(), &QTimer::timeout, &context_, [this] {
                stopTimer(autoDeclineTimer_);
                // This is the only report with a true flag, which marks a decline that came from
                // the countdown rather than from a click.
                report(kDeclined, true);
            });
            // The duration's raw count is given to QTimer, which reads it as milliseconds.
            autoDeclineTimer_->start(static_cast<int>(timing_.autoDecline.count()));
        },
        Qt::QueuedConnection);
}

// Both timers are stopped and the microphone state is reset the same way the ended layout does it.
// microphoneMuted_ is reset without refreshing the button's icon.
void VoIPWindowController::closeWindow()
{
    if (isWindowLoaded())
        window()->close();
    stopTimer(callTimer_);
    stopTimer(autoDeclineTimer_);
    microphonePermissionGranted_ = true;
    microphoneMuted_ = false;
}

void VoIPWindowController::setLocalizationWithLoc(std::shared_ptr<LocalizationWrapper> loc)
{
    localization_ = std::move(loc);
}

namespace {

// What a layout shows, as the layout table has it.
struct LayoutLook {
    enum class Title { Hidden, Text, TextWithAgentName } title;
    std::uint32_t titleText;
    enum class AgentName { Hidden, Empty, Name } agentName;
    bool customerImage;
    bool agentImage;
    enum class FirstButton { Hidden, Accept, Microphone } firstButton;
    std::optional<std::uint32_t> hangUpCaption; // none: the second button hidden
    // When set, both muted indicators are hidden. When clear, they keep whatever they showed
    // before; this field never makes them visible.
    bool hidesMutedIcons;
    // When set, applying the layout cancels a pending auto-decline.
    bool stopsAutoDecline;
};

// A value outside the enum yields nullopt, and applyLayout then changes nothing.
std::optional<LayoutLook> layoutLook(int layout)
{
    using T = LayoutLook::Title;
    using N = LayoutLook::AgentName;
    using F = LayoutLook::FirstButton;
    switch (layout) {
    case kNothing:
        return LayoutLook{T::Hidden, 0, N::Hidden, false, false, F::Hidden, std::nullopt, true, false};
    case kIncoming:
        return LayoutLook{T::TextWithAgentName, msg::kIncomingCallTitle, N::Empty, false, true, F::Accept,
                          msg::kDecline, true, false};
    case kConnecting:
        return LayoutLook{T::TextWithAgentName, msg::kConnectingCallTitle, N::Empty, false, true, F::Microphone,
                          msg::kHangUpCaption, false, true};
    case kRunning:
        return LayoutLook{T::Text, msg::kRunningCallTitle, N::Name, true, true, F::Microphone, msg::kHangUpCaption,
                          false, true};
    case kCustomerOnly:
        return LayoutLook{T::Text, msg::kCustomerOnlyTitle, N::Empty, true, false, F::Microphone, msg::kHangUpCaption,
                          true, false};
    case kEnded:
        return LayoutLook{T::Text, msg::kCallEndedTitle, N::Hidden, false, false, F::Hidden, std::nullopt, true, true};
    default:
        return std::nullopt;
    }
}

} // namespace

void VoIPWindowController::applyLayout()
{
    const auto look = layoutLook(currentLayout_);
    // Without a localization nothing is applied. A layout set before setLocalizationWithLoc
    // therefore stays unseen until a later layout change is applied.
    if (!localization_ || !look)
        return;

    setShown(titleLabel_, look->title != LayoutLook::Title::Hidden);
    if (look->title == LayoutLook::Title::TextWithAgentName)
        setText(titleLabel_, text(look->titleText).replace(QStringLiteral("${0}"), agentName_));
    else if (look->title == LayoutLook::Title::Text)
        setText(titleLabel_, text(look->titleText));
    setShown(agentNameLabel_, look->agentName != LayoutLook::AgentName::Hidden);
    if (look->agentName != LayoutLook::AgentName::Hidden)
        setText(agentNameLabel_, look->agentName == LayoutLook::AgentName::Name ? agentName_ : QString());
    // The picture is loaded before it is shown, so it never appears with a stale or empty pixmap.
    if (look->customerImage)
        setImage(customerImage_, "avatarcustomer");
    setShown(customerImage_, look->customerImage);
    if (look->agentImage)
        setImage(agentImage_, "avataragent");
    setShown(agentImage_, look->agentImage);

    switch (look->firstButton) {
    case LayoutLook::FirstButton::Accept:
        styleAccept();
        break;
    case LayoutLook::FirstButton::Microphone:
        styleMicrophone();
        break;
    case LayoutLook::FirstButton::Hidden:
        setShown({firstButton_, firstButtonLabel_}, false);
        break;
    }
    if (look->hangUpCaption)
        styleHangUp(*look->hangUpCaption);
    else
        setShown({secondButton_, secondButtonLabel_}, false);
    if (look->hidesMutedIcons)
        setShown({agentMutedIcon_, customerMutedIcon_}, false);
    // The close button appears only in the ended layout.
    setShown(closeButton_, currentLayout_ == kEnded);
    if (look->stopsAutoDecline)
        stopTimer(autoDeclineTimer_);

    // Each time the running layout is applied, the call-length display starts again from 00:00.
    if (currentLayout_ == kRunning)
        startCallLengthDisplay();
    if (currentLayout_ == kEnded) {
        // In the ended layout the two button stacks are hidden as a whole, captions included, and
        // only the close button remains.
        setShown({firstButtonStackView_, secondButtonStackView_}, false);
        if (closeButton_)
            closeButton_->setText(text(msg::kClose));
        stopTimer(callTimer_);
        microphonePermissionGranted_ = true;
        microphoneMuted_ = false;
    }
}

void VoIPWindowController::styleAccept()
{
    setText(firstButtonLabel_, text(msg::kAcceptCaption));
    setShown(firstButtonLabel_, true);
    if (firstButton_) {
        firstButton_->setEnabled(true);
        setIcon(firstButton_, "phone_up");
        firstButton_->setBgColor(acceptCallColor());
        firstButton_->setHighlightColor(acceptCallColorHighLight());
        firstButton_->show();
        firstButton_->update();
    }
    setShown(firstButtonStackView_, true);
}

void VoIPWindowController::styleMicrophone()
{
    setText(firstButtonLabel_, text(msg::kMicrophoneCaption));
    setShown(firstButtonLabel_, true);
    if (firstButton_) {
        // Whether the microphone button can be clicked follows microphoneEnabled_. A refused
        // permission clears that flag in microphoneAnswered.
        firstButton_->setEnabled(microphoneEnabled_);
        setIcon(firstButton_, "microphone_on");
        firstButton_->setBgColor(Qt::black);
        firstButton_->setHighlightColor(Qt::darkGray);
        firstButton_->show();
        firstButton_->update();
    }
    setShown(firstButtonStackView_, true);
}

void VoIPWindowController::styleHangUp(std::uint32_t caption)
{
    setText(secondButtonLabel_, text(caption));
    setShown(secondButtonLabel_, true);
    if (secondButton_) {
        setIcon(secondButton_, "phone_down");
        secondButton_->setBgColor(systemRedColor());
        secondButton_->setHighlightColor(declineCallColorHighLight());
        secondButton_->setEnabled(true);
        secondButton_->show();
        secondButton_->update();
    }
    setShown(secondButtonStackView_, true);
}

void VoIPWindowController::applyMicrophoneMuted()
{
    if (firstButton_) {
        // The muted state picks the microphone image.
        QPixmap image = bundleImage(microphoneMuted_ ? QStringLiteral("microphone_off") : QStringLiteral("microphone_on"),
                                    firstButton_->iconSize());
        // Tinted from 10.14 on; before, the images keep their own colour.
        if (platformVersion_ >= osapi::PlatformVersion{10, 14, 0})
            image = tintedImage(image, microphoneMuted_ ? Qt::black : Qt::white);
        firstButton_->setIcon(QIcon(image));
        // The colours are swapped between the states: white on black when live, black on white
        // when muted.
        firstButton_->setBgColor(microphoneMuted_ ? Qt::white : Qt::black);
        firstButton_->setHighlightColor(microphoneMuted_ ? Qt::lightGray : Qt::darkGray);
        firstButton_->update();
    }
    setShown(customerMutedIcon_, microphoneMuted_);
}

void VoIPWindowController::applyStatus()
{
    // Without the label or a localization the status stays as it is.
    if (!statusLabel_ || !localization_)
        return;
    switch (callStatus_) {
    case kNormal:
        // With a normal status the line is empty, unless microphone access was refused.
        statusLabel_->setText(microphonePermissionGranted_ ? QString() : text(msg::kMicrophoneRefused));
        break;
    case kCallLength:
        // Shows the last value formatted by updateCallLength. A running timer does not push new
        // values here, so this line changes only when applyStatus runs again.
        statusLabel_->setText(callLength_);
        break;
    case kMicrophoneRefused:
        statusLabel_->setText(text(msg::kMicrophoneRefused));
        break;
    case kWaitingForMicrophone:
        statusLabel_->setText(text(msg::kWaitingForMicrophone));
        break;
    default: // 1 and 2 keep the line
        break;
    }
    statusLabel_->show();
}

void VoIPWindowController::startCallLengthDisplay()
{
    if (!titleLabel_)
        return;
    // Started again: the earlier display stops.
    stopTimer(callTimer_);
    // The call length is appended to the title. The title's text at this moment is kept, so that
    // each tick can rebuild "title - mm:ss" from it.
    callLengthLabel_ = titleLabel_;
    callLengthLabelOriginalText_ = titleLabel_->text();
    titleLabel_->setText(callLengthLabelOriginalText_ + QStringLiteral(" - 00:00"));
    // Elapsed time is measured with the injected clock from timing_, not from timer ticks, so a
    // late tick never makes the count drift.
    callStartTime_ = timing_.now();
    callTimer_ = std::make_unique<QTimer>();
    // No early ticks: a tick a little before the second would show the last one again.
    callTimer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(callTimer_.get(), &QTimer::timeout, &context_, [this] { updateCallLength(); });
    callTimer_->start(static_cast<int>(timing_.callLengthTick.count()));
}

void VoIPWindowController::updateCallLength()
{
    // Nothing is shown until startCallLengthDisplay has recorded a start time.
    if (!callStartTime_)
        return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(timing_.now() - *callStartTime_).count();
    // A clock that reads earlier than the start time is clamped to zero seconds instead of showing
    // a negative length.
    callLength_ = formatCallLength(std::max<long long>(elapsed, 0));
    if (callLengthLabel_)
        callLengthLabel_->setText(QStringLiteral("%1 - %2").arg(callLengthLabelOriginalText_, callLength_));
}

void VoIPWindowController::onCloseButtonPressed()
{
    report(kWindowClosed, false);
}

void VoIPWindowController::onSecondButtonPressed()
{
    // The same button declines while the call is incoming and hangs up in every other layout.
    report(currentLayout_ == kIncoming ? kDeclined : kHungUp, false);
}

void VoIPWindowController::onFirstButtonClicked()
{
    // While the call is running the first button toggles mute. The handler decides the new state
    // and tells the controller through setMicrophoneMutedWithMuted.
    if (currentLayout_ == kRunning) {
        report(kMuteToggled, false);
        return;
    }
    // In the other layouts the click does nothing. While an access request is pending, repeated
    // clicks are ignored, so only one request is made.
    if (currentLayout_ != kIncoming || microphoneRequestPending_)
        return;
    stopTimer(autoDeclineTimer_);
    // Below 10.14, or with access already authorized, the call is accepted at once with no
    // request.
    if (platformVersion_ >= osapi::PlatformVersion{10, 14, 0} &&
        microphone_->authorization() != osapi::MicrophoneAuthorization::Authorized) {
        setCallStatusWithStatus(kWaitingForMicrophone);
        microphoneRequestPending_ = true;
        microphone_->requestAccess([this](bool granted) {
            // The answer is not handled inside the callback; it is posted through relay_, and
            // microphoneAnswered runs wherever relay_ delivers it.
            relay_.post([this, granted] { microphoneAnswered(granted); });
        });
        return;
    }
    report(kAccepted, false);
}

void VoIPWindowController::microphoneAnswered(bool granted)
{
    microphoneRequestPending_ = false;
    microphoneEnabled_ = granted;
    // The permission flag makes a normal status show the refusal text, and microphoneEnabled_
    // disables the microphone button the next time it is styled.
    microphonePermissionGranted_ = granted;
    if (!granted)
        setCallStatusWithStatus(kMicrophoneRefused);
    // A refused microphone still accepts the call, to listen only.
    report(kAccepted, false);
}

void VoIPWindowController::report(int event, bool flag)
{
    // With no handler set the event is dropped.
    if (eventHandler_)
        eventHandler_(event, flag);
}

} // namespace corvale::ui
