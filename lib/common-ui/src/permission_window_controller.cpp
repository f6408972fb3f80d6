/*
 * Builds the permission window's nib in code and registers it under
 * "ZRPermissionWindowController". Once WindowController loads the window, the controller finds
 * each outlet by its object name, fills in the texts and connects both buttons to settings openers
 * that only log. The platform version read at load decides which rows stay, and the outlets of a
 * removed row read null, which later updates skip. Granting switches a row's icon between the
 * Cross and Tick images, tinted for a light or dark palette from 10.14 on, and hides its button.
 * The help video starts last and loops by seeking back whenever it ends.
 */
#include "common-ui/permission_window_controller.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPalette>
#include <QVBoxLayout>

#include "common-ui/bundle_images.h"
#include "common-ui/localization_wrapper.h"
#include "common-ui/nib.h"
#include "common/logging/ilogger.h"
#include "common/util/application_paths.h"

namespace {

// Both icon images are drawn at the label's size, so this fixed size is also the size each Tick or
// Cross pixmap is rendered at.
constexpr QSize kStatusIconSize(28, 28);
constexpr QSize kVideoSize(360, 225);

// Every widget the controller looks up gets its outlet name here as its object name; a name that
// does not match leaves that outlet null.
QLabel* namedLabel(const char* name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    return label;
}

// One permission: state icon, title and description, settings button.
QWidget* permissionRow(const char* view, const char* status, const char* title, const char* description,
                       const char* button, QWidget* parent)
{
    // The row's own name is the outlet the controller deletes to remove a whole permission: its
    // icon, texts and button together.
    auto* row = new QWidget(parent);
    row->setObjectName(QString::fromLatin1(view));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(12);

    auto* icon = namedLabel(status, row);
    icon->setFixedSize(kStatusIconSize);
    // Every row starts as not granted until the owner reports otherwise.
    icon->setPixmap(bundleImage(QStringLiteral("Cross"), kStatusIconSize));
    layout->addWidget(icon, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* heading = namedLabel(title, row);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    texts->addWidget(heading);
    texts->addWidget(namedLabel(description, row));
    auto* open = new QPushButton(row);
    open->setObjectName(QString::fromLatin1(button));
    texts->addWidget(open, 0, Qt::AlignLeft);
    // Stretch 1 gives the texts the spare width, so the icon keeps its fixed size at the left.
    layout->addLayout(texts, 1);
    return row;
}

std::unique_ptr<QWidget> buildPermissionWindow()
{
    // A top-level window with no parent: the returned unique_ptr owns it and every widget below
    // it.
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window);
    window->setMinimumWidth(760);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(16);

    auto* headline = namedLabel("textOfPermissionRequestTop", window.get());
    QFont large = headline->font();
    large.setPointSizeF(large.pointSizeF() * 1.3);
    large.setBold(true);
    headline->setFont(large);
    layout->addWidget(headline);

    auto* body = new QHBoxLayout;
    body->setSpacing(24);
    auto* rows = new QVBoxLayout;
    // These names must match the strings in windowDidLoad. The rows are children of the window, so
    // findChild on the window reaches them.
    rows->addWidget(permissionRow("screenRecordingView", "screenRecordingStatus", "textOfScreenRecordingTitle",
                                  "textOfScreenRecordingDescription", "screenRecordingButton", window.get()));
    rows->addWidget(permissionRow("accessibilityView", "accessibilityStatus", "textOfAccessibilityTitle",
                                  "textOfAccessibilityDescription", "accessibilityButton", window.get()));
    rows->addStretch(1);
    body->addLayout(rows, 1);

    auto* video = new QVBoxLayout;
    auto* player = namedLabel("playerView", window.get());
    player->setFixedSize(kVideoSize);
    player->setAlignment(Qt::AlignCenter);
    video->addWidget(player);
    video->addWidget(namedLabel("textOfVideoPlayer", window.get()));
    video->addStretch(1);
    body->addLayout(video);
    layout->addLayout(body);
    return window;
}

// A namespace-scope object: its constructor registers the builder during static initialisation,
// before the controller first loads its window.
const NibRegistration kNib("ZRPermissionWindowController", buildPermissionWindow);

// The desktop's dark appearance: a window background darker than mid-grey.
bool darkAppearance()
{
    // Lightness runs from 0 to 255, so a window colour of lightness 40 counts as dark and one of
    // 200 as light.
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

void openSettingsPage(const char* anchor)
{
    common::ILogger::create("PermissionWindow")
        ->info("Privacy settings page %s: this desktop has no such page", anchor);
}

} // namespace

ZRPermissionWindowController::Texts ZRPermissionWindowController::Texts::fromLocalization(
    LocalizationWrapper const& localization)
{
    // Indexes kMessageIds, and the braces fill Texts in declaration order, so id i lands in the
    // i-th field; the two lists must keep one order.
    const auto text = [&](std::size_t i) { return localization.getLocMessage(kMessageIds[i]); };
    return {text(0), text(1), text(2), text(3), text(4), text(5), text(6), text(7), text(8), text(9)};
}

ZRPermissionWindowController::ZRPermissionWindowController(std::string windowNibName, Texts texts,
                                                           HelpVideoPlayerFactory playerFactory)
    : WindowController(std::move(windowNibName)), texts_(std::move(texts)), playerFactory_(std::move(playerFactory))
{
}

ZRPermissionWindowController::~ZRPermissionWindowController() = default;

void ZRPermissionWindowController::windowDidLoad()
{
    playerView_ = outlet<QLabel>("playerView");
    screenRecordingView_ = outlet<QWidget>("screenRecordingView");
    accessibilityView_ = outlet<QWidget>("accessibilityView");
    screenRecordingStatus_ = outlet<QLabel>("screenRecordingStatus");
    accessibilityStatus_ = outlet<QLabel>("accessibilityStatus");
    screenRecordingButton_ = outlet<QPushButton>("screenRecordingButton");
    accessibilityButton_ = outlet<QPushButton>("accessibilityButton");
    textOfVideoPlayer_ = outlet<QLabel>("textOfVideoPlayer");
    textOfPermissionRequestTop_ = outlet<QLabel>("textOfPermissionRequestTop");
    textOfScreenRecordingTitle_ = outlet<QLabel>("textOfScreenRecordingTitle");
    textOfScreenRecordingDescription_ = outlet<QLabel>("textOfScreenRecordingDescription");
    textOfAccessibilityTitle_ = outlet<QLabel>("textOfAccessibilityTitle");
    textOfAccessibilityDescription_ = outlet<QLabel>("textOfAccessibilityDescription");
    // The window is the connection's context, so the connection goes when the window does.
    if (screenRecordingButton_)
        QObject::connect(screenRecordingButton_, &QPushButton::clicked, window(), [this] { openScreenRecording(); });
    if (accessibilityButton_)
        QObject::connect(accessibilityButton_, &QPushButton::clicked, window(), [this] { openAccessibility(); });

    window()->setWindowTitle(texts_.permissionWindowLabelText);
    const auto setText = [](QLabel* label, QString const& text) {
        if (label)
            label->setText(text);
    };
    setText(textOfPermissionRequestTop_, texts_.permissonRequestTitleText);
    setText(textOfScreenRecordingTitle_, texts_.screenRecordingTitleText);
    setText(textOfScreenRecordingDescription_, texts_.screenRecordingLabelText);
    if (screenRecordingButton_)
        screenRecordingButton_->setText(texts_.screenRecordingButtonText);
    setText(textOfAccessibilityTitle_, texts_.accessibilityTitleText);
    setText(textOfAccessibilityDescription_, texts_.accessibilityLabelText);
    if (accessibilityButton_)
        accessibilityButton_->setText(texts_.acessibilityButtonText);
    setText(textOfVideoPlayer_, texts_.bothPermissionText);

    // Stored at load, so the rows follow the version at that moment; the icon tint later reads the
    // same stored value.
    platformVersion_ = osapi::platformVersion();
    // For example, 10.15 or later keeps both rows; 10.14 drops the screen-recording row and shows
    // the accessibility caption; 10.13 drops both rows, and the caption stays the two-permission
    // text.
    if (platformVersion_ < osapi::PlatformVersion{10, 15, 0}) {
        // No screen-recording permission before 10.15.
        delete screenRecordingView_.data();
        if (platformVersion_ >= osapi::PlatformVersion{10, 14, 0})
            setText(textOfVideoPlayer_, texts_.accessibilityPermissionText);
        else
            delete accessibilityView_.data();
        // Shrinks the window to fit what is left once the rows are gone.
        window()->adjustSize();
    }
    // Last, once playerView_ has been found, since the factory gets that label as its view.
    initEndlessVideoPlayer();
}

void ZRPermissionWindowController::openAccessibility()
{
    openSettingsPage("Privacy_Accessibility");
}

void ZRPermissionWindowController::openScreenRecording()
{
    openSettingsPage("Privacy_ScreenCapture");
}

void ZRPermissionWindowController::updatePermissionView(int index, bool isPermissionGranted)
{
    QLabel* status = nullptr;
    QPushButton* button = nullptr;
    switch (index) {
    case ScreenRecording:
        // Reads null once its row was deleted, so the update of a removed permission changes
        // nothing.
        status = screenRecordingStatus_;
        button = screenRecordingButton_;
        break;
    case Accessibility:
        status = accessibilityStatus_;
        button = accessibilityButton_;
        break;
    default:
        return;
    }
    if (status)
        updatePermissionStatusIcon(status, isPermissionGranted);
    // Hidden while granted, and shown again if a later call reports the permission missing.
    if (button)
        button->setHidden(isPermissionGranted);
}

void ZRPermissionWindowController::updatePermissionStatusIcon(QLabel* imageView, bool isPermissionGranted)
{
    if (!imageView)
        return;
    const bool dark = darkAppearance();
    // Drawn at the label's size, 28 by 28 in the built nib.
    QPixmap image = bundleImage(isPermissionGranted ? QStringLiteral("Tick") : QStringLiteral("Cross"),
                                imageView->size());
    // Tinted icons from 10.14 on; before, the images keep their own colour.
    if (platformVersion_ >= osapi::PlatformVersion{10, 14, 0}) {
        // Granted: white on a dark palette, blue on a light one; missing: grey on dark, black on
        // light.
        const QColor tint = isPermissionGranted ? (dark ? QColor(Qt::white) : QColor(0, 0, 255))
                                                : (dark ? QColor(Qt::gray) : QColor(0, 0, 0));
        image = tintedImage(image, tint);
    }
    imageView->setPixmap(image);
}

QWidget* ZRPermissionWindowController::getSubViewOfPermission(int index)
{
    switch (index) {
    case ScreenRecording:
        return screenRecordingView_;
    case Accessibility:
        return accessibilityView_;
    default:
        return nullptr;
    }
}

void ZRPermissionWindowController::allPermissionGranted()
{
    if (player_)
        player_->pause();
    // window() would build the window from its nib if it was never loaded; this check avoids
    // making a window only to close it.
    if (isWindowLoaded())
        window()->close();
}

void ZRPermissionWindowController::initEndlessVideoPlayer()
{
    // playerView_ reads null if that outlet was missing; the still player then draws nothing.
    player_ = playerFactory_(common::util::getResourcePath() / "h7mpermissionVid.mp4", playerView_);
    if (!player_)
        return;
    // The handler captures this; player_ is a member, so it goes with the controller.
    player_->setReachedEndHandler([this] { playerItemDidReachEnd(); });
    player_->play();
}

void ZRPermissionWindowController::playerItemDidReachEnd()
{
    // With the default factory's player this never runs, since that player drops its end handler.
    if (player_)
        player_->seekToStart();
}
