#include "unattended-ui/status_item.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QToolButton>

namespace corvale::unattended {

namespace {
constexpr int kButtonSize = 28;
constexpr int kMargin = 8;
} // namespace

StatusItem::StatusItem(QMenu* menu, QIcon const& image) : menu_(menu)
{
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        trayIcon_ = std::make_unique<QSystemTrayIcon>(image);
        trayIcon_->setObjectName(QStringLiteral("statusBar"));
        trayIcon_->setContextMenu(menu);
        // A plain click opens the menu too, as a status item's does.
        QObject::connect(trayIcon_.get(), &QSystemTrayIcon::activated, this,
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             if (reason == QSystemTrayIcon::Trigger)
                                 popUpMenu();
                         });
        trayIcon_->show();
        return;
    }
    fallbackWindow_ = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    fallbackWindow_->setObjectName(QStringLiteral("statusItemWindow"));
    auto* layout = new QHBoxLayout(fallbackWindow_.get());
    layout->setContentsMargins(2, 2, 2, 2);
    button_ = new QToolButton(fallbackWindow_.get());
    button_->setObjectName(QStringLiteral("statusItemButton"));
    button_->setAutoRaise(true);
    button_->setIcon(image);
    button_->setIconSize(QSize(kButtonSize - 6, kButtonSize - 6));
    button_->setFixedSize(kButtonSize, kButtonSize);
    layout->addWidget(button_);
    QObject::connect(button_, &QToolButton::clicked, this, [this] { popUpMenu(); });
    fallbackWindow_->adjustSize();
    if (auto* screen = QGuiApplication::primaryScreen()) {
        const auto area = screen->availableGeometry();
        fallbackWindow_->move(area.right() - fallbackWindow_->width() - kMargin, area.top() + kMargin);
    }
    fallbackWindow_->show();
}

StatusItem::~StatusItem()
{
    if (trayIcon_)
        trayIcon_->hide();
}

void StatusItem::setImage(QIcon const& image)
{
    if (trayIcon_)
        trayIcon_->setIcon(image);
    if (button_)
        button_->setIcon(image);
}

void StatusItem::popUpMenu()
{
    if (!menu_)
        return;
    if (button_) {
        // Below the button, its right edge at the button's.
        const auto size = menu_->sizeHint();
        menu_->popup(button_->mapToGlobal(QPoint(button_->width() - size.width(), button_->height())));
        return;
    }
    // Below the icon, its right edge at the icon's; where the tray does not
    // say where the icon is (an embedded icon often does not), at the pointer,
    // which a click left on the icon.
    const auto icon = trayIcon_ ? trayIcon_->geometry() : QRect();
    if (icon.isEmpty() || icon.topLeft() == QPoint(0, 0)) {
        menu_->popup(QCursor::pos());
        return;
    }
    const auto size = menu_->sizeHint();
    menu_->popup(QPoint(icon.right() - size.width(), icon.bottom() + 1));
}

} // namespace corvale::unattended
