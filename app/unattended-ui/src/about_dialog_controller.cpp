#include "unattended-ui/about_dialog_controller.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "common-ui/bundle_images.h"
#include "common-ui/localization_wrapper.h"
#include "common-ui/nib.h"
#include "service-runtime/settings/build_settings.h"
#include "unattended-ui/dialogs.h"
#include "unattended-ui/message_ids.h"
#include "unattended_ui_images.h"

namespace corvale::unattended {

namespace {

// Icon sizes in pixels; the version icon's size also sets the width of the icon column.
constexpr int kVersionIconSize = 40;
constexpr int kAlertIconSize = 32;
// Icons sit in a column of their own; every text starts where it ends.
constexpr int kIconColumnWidth = kVersionIconSize;
// Gap between the icon column and the text column; together with the 40-pixel column it gives the
// 52-pixel indent of sections that have no icon.
constexpr int kColumnSpacing = 12;
constexpr int kSectionSpacing = 12;
constexpr int kLineSpacing = 4;
// The window keeps its width; its height follows its texts.
constexpr int kWindowWidth = 440;
constexpr const char* kCopyrightYear = "2025";

// Makes a wrapping label, and `windowDidLoad` finds it by `name` later, so both places must use
// the same name.
QLabel* addLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // Texts from outside (the agent's descriptions and ids) show as they are.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// Width is the icon column's for every icon, so all texts start at the same x; the height differs
// per icon (40 for the version, 32 for the alert).
QLabel* addIcon(QWidget* parent, const char* name, int height)
{
    auto* icon = new QLabel(parent);
    icon->setObjectName(QString::fromLatin1(name));
    icon->setFixedSize(kIconColumnWidth, height);
    icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return icon;
}

// A section: its icon in the icon column (or none), its texts one under
// the other in the text column.
QVBoxLayout* addSection(QBoxLayout* into, QLabel* icon)
{
    auto* row = new QHBoxLayout;
    // Without an icon, the row is indented by the column plus the spacing (40 + 12 = 52) so its
    // texts line up with the texts beside icons.
    row->setContentsMargins(icon ? 0 : kIconColumnWidth + kColumnSpacing, 0, 0, 0);
    row->setSpacing(kColumnSpacing);
    if (icon)
        row->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(kLineSpacing);
    row->addLayout(texts, 1);
    into->addLayout(row);
    return texts;
}

// Every object name set here is looked up as an outlet in `windowDidLoad`. A renamed or missing
// widget leaves its outlet null, and the code then skips it.
std::unique_ptr<QWidget> buildAboutWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setFixedWidth(kWindowWidth);
    auto* outer = new QVBoxLayout(window.get());
    auto* main = new QWidget(window.get());
    main->setObjectName(QStringLiteral("mainStackView"));
    auto* stack = new QVBoxLayout(main);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(kSectionSpacing);

    auto* versionTexts = addSection(stack, addIcon(main, "versionIcon", kVersionIconSize));
    auto* versionTitle = addLabel(main, "versionTitleLabel");
    QFont bold = versionTitle->font();
    bold.setBold(true);
    versionTitle->setFont(bold);
    versionTexts->addWidget(versionTitle);
    versionTexts->addWidget(addLabel(main, "versionDescLabel"));
    versionTexts->addWidget(addLabel(main, "copyrightLabel"));

    // The alert's title and description, hidden together with it.
    auto* alert = new QWidget(main);
    alert->setObjectName(QStringLiteral("alertStackView"));
    auto* alertRow = new QVBoxLayout(alert);
    alertRow->setContentsMargins(0, 0, 0, 0);
    auto* alertTexts = addSection(alertRow, addIcon(alert, "alertIcon", kAlertIconSize));
    auto* alertTitle = addLabel(alert, "alertTitleLabel");
    alertTitle->setFont(bold);
    alertTexts->addWidget(alertTitle);
    alertTexts->addWidget(addLabel(alert, "alertDescLabel"));
    stack->addWidget(alert);

    addSection(stack, nullptr)->addWidget(addLabel(main, "additionalInfoLabel"));
    outer->addWidget(main);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(window.get());
    close->setObjectName(QStringLiteral("closeButton"));
    buttons->addWidget(close);
    outer->addLayout(buttons);
    return window;
}

// Registered under the same name the constructor passes to `WindowController`, which is how the
// window gets this builder.
const NibRegistration kNib("AboutDialogController", buildAboutWindow);

} // namespace

AboutDialogController::AboutDialogController(QString companyId, QString env,
                                             std::shared_ptr<LocalizationWrapper> localization,
                                             std::function<void(QString const& url)> linkHandler)
    : WindowController("AboutDialogController"), localization_(std::move(localization)),
      linkHandler_(std::move(linkHandler)), companyId_(std::move(companyId)), env_(std::move(env))
{
}

AboutDialogController::~AboutDialogController() = default;

void AboutDialogController::setLatestVersion(QString const& version)
{
    latestVersion_ = version;
    updateState();
}

void AboutDialogController::setNetworkState(int state)
{
    networkState_ = state;
    updateState();
}

void AboutDialogController::setConnectionState(int state, std::optional<QString> const& deviceId)
{
    // The device id is replaced only when one is given, so a state change without an id keeps the
    // id shown before.
    if (deviceId) {
        deviceId_ = *deviceId;
        updateAdditionalInfo();
    }
    connectionState_ = state;
    updateState();
}

void AboutDialogController::closeDialog()
{
    // Before the window is loaded there is nothing to close.
    if (isWindowLoaded())
        window()->close();
}

void AboutDialogController::windowDidLoad()
{
    mainStackView_ = outlet<QWidget>("mainStackView");
    alertStackView_ = outlet<QWidget>("alertStackView");
    copyrightLabel_ = outlet<QLabel>("copyrightLabel");
    versionIcon_ = outlet<QLabel>("versionIcon");
    versionTitleLabel_ = outlet<QLabel>("versionTitleLabel");
    versionDescLabel_ = outlet<QLabel>("versionDescLabel");
    additionalInfoLabel_ = outlet<QLabel>("additionalInfoLabel");
    alertIcon_ = outlet<QLabel>("alertIcon");
    alertTitleLabel_ = outlet<QLabel>("alertTitleLabel");
    alertDescLabel_ = outlet<QLabel>("alertDescLabel");
    closeButton_ = outlet<QPushButton>("closeButton");

    window()->setWindowTitle(QString::fromLatin1(kWindowTitle));
    if (versionTitleLabel_) {
        const auto version = common::util::programVersion();
        versionTitleLabel_->setText(localization_->getLocMessage(
            msg::kVersionTitle, QString::fromUtf8(version.data(), static_cast<int>(version.size()))));
    }
    if (copyrightLabel_)
        copyrightLabel_->setText(localization_->getLocMessage(msg::kCopyright, QString::fromLatin1(kCopyrightYear)));
    updateAdditionalInfo();
    if (closeButton_) {
        closeButton_->setText(localization_->getLocMessage(msg::kClose));
        // The window is the connection's context, so the connection goes away together with the
        // window.
        QObject::connect(closeButton_, &QPushButton::clicked, window(), [this] { closeDialog(); });
    }
    // Texts are set first, so the single `updateState` and `fitToTexts` measure the final
    // contents.
    updateState();
    fitToTexts();
    window()->raise();
    window()->activateWindow();
}

// Before loading this is a no-op, but `deviceId_` is already stored, and `windowDidLoad` calls
// this again.
void AboutDialogController::updateAdditionalInfo()
{
    if (!isWindowLoaded() || !additionalInfoLabel_)
        return;
    // The lines after the first start with four spaces, so the three values show indented under
    // the "Details" heading.
    const QString indent = QStringLiteral("\n    ");
    additionalInfoLabel_->setText(localization_->getLocMessage(msg::kDetails) + indent
                                  + localization_->getLocMessage(msg::kCompanyId, companyId_) + indent
                                  + localization_->getLocMessage(msg::kEnvironment, env_) + indent
                                  + localization_->getLocMessage(msg::kDeviceId, deviceId_));
    fitToTexts();
}

void AboutDialogController::fitToTexts()
{
    if (!isWindowLoaded())
        return;
    auto* shown = window();
    auto* layout = shown->layout();
    if (!layout)
        return;
    // A text or a hidden part changed inside the containers: the layouts
    // around it keep the sizes of before until they are laid out, which a
    // closed window's are not. Forget them all; inner containers first.
    for (auto* inner : shown->findChildren<QLayout*>())
        inner->invalidate();
    // The containers are told after their inner layouts, so they ask for a size that is already
    // recomputed.
    for (QWidget* container : {alertStackView_.data(), mainStackView_.data()})
        if (container)
            container->updateGeometry();
    const int width = shown->width();
    // Wrapping labels make the height depend on the width, so the height is asked for at the
    // window's fixed width when the layout supports it.
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                   : layout->totalSizeHint().height();
    shown->setFixedHeight(height);
    layout->activate();
}

// Turns a label built as plain text into rich text whose links go to `linkHandler_`. External
// opening is off, so Qt does not open the links itself.
void AboutDialogController::setHtml(QLabel* label, QString const& html)
{
    if (!label)
        return;
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    label->setOpenExternalLinks(false);
    // `updateState` calls this every time the alert changes. Without dropping the earlier
    // connections, one click would run the handler once per earlier call.
    QObject::disconnect(label, &QLabel::linkActivated, nullptr, nullptr);
    QObject::connect(label, &QLabel::linkActivated, label, [this](QString const& url) {
        if (linkHandler_)
            linkHandler_(url);
    });
    label->setText(html);
}

void AboutDialogController::updateState()
{
    if (!isWindowLoaded())
        return;
    ensureUnattendedUiImages();
    // Any non-empty latest version counts as newer: a warning icon and the "newer version" text.
    // An empty one gives a checkmark and the "latest" text.
    const bool newer = !latestVersion_.isEmpty();
    if (versionIcon_)
        versionIcon_->setPixmap(bundleImage(newer ? QStringLiteral("warning") : QStringLiteral("checkmark"),
                                            QSize(kVersionIconSize, kVersionIconSize)));
    if (versionDescLabel_)
        versionDescLabel_->setText(localization_->getLocMessage(newer ? msg::kNewerVersion : msg::kLatestVersion));

    struct Alert {
        const char* icon;
        std::uint32_t title;
        std::uint32_t description;
    };
    std::optional<Alert> alert;
    // Network state 0 raises the "not connected" alert only while the connection is not
    // `Connected`. States 1 and 2 name the no-network and proxy cases, and 3 always reports "not
    // connected".
    switch (networkState_) {
    case 0:
        if (connectionState_ != Connected)
            alert = Alert{"alert", msg::kNotConnectedTitle, msg::kNotConnectedText};
        break;
    case 1:
        alert = Alert{"wifi_off", msg::kNoNetworkTitle, msg::kNoNetworkText};
        break;
    case 2:
        alert = Alert{"block", msg::kProxyBlocksTitle, msg::kProxyBlocksText};
        break;
    case 3:
        alert = Alert{"alert", msg::kNotConnectedTitle, msg::kNotConnectedText};
        break;
    default:
        // Leaves before `fitToTexts`, so an unknown state changes only the version part set above.
        return; // the alert area stays as it is
    }
    if (!alert) {
        // The alert and its description are hidden and shown together, and the height is fitted
        // again after either change.
        if (alertStackView_)
            alertStackView_->setHidden(true);
        if (alertDescLabel_)
            alertDescLabel_->setHidden(true);
        fitToTexts();
        return;
    }
    if (alertIcon_)
        alertIcon_->setPixmap(bundleImage(QString::fromLatin1(alert->icon), QSize(kAlertIconSize, kAlertIconSize)));
    if (alertTitleLabel_)
        alertTitleLabel_->setText(localization_->getLocMessage(alert->title));
    setHtml(alertDescLabel_, localization_->getLocMessage(alert->description));
    if (alertStackView_)
        alertStackView_->setHidden(false);
    if (alertDescLabel_)
        alertDescLabel_->setHidden(false);
    fitToTexts();
}

} // namespace corvale::unattended
