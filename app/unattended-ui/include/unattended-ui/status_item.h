#pragma once
// The menu-bar process's status item: an icon whose click opens the status
// menu. On a display with a system tray it is a tray icon there; without
// one it is a small frameless window at the top right of the screen, always
// on top, whose button opens the same menu.
//
// Whether the display has a tray is decided when the item is made. Main
// thread only.

#include <memory>

#include <QIcon>
#include <QObject>
#include <QPointer>

class QMenu;
class QSystemTrayIcon;
class QToolButton;
class QWidget;

namespace corvale::unattended {

class StatusItem final : public QObject {
public:
    // Shows the item at once; `menu` must outlive it.
    StatusItem(QMenu* menu, QIcon const& image);
    ~StatusItem() override;

    void setImage(QIcon const& image);

    // Opens the menu where a click on the item would.
    void popUpMenu();

    // The tray icon, or null without a tray.
    QSystemTrayIcon* trayIcon() const { return trayIcon_.get(); }
    // The frameless window standing in for the tray icon, or null in a tray.
    QWidget* fallbackWindow() const { return fallbackWindow_.get(); }

private:
    QPointer<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    std::unique_ptr<QWidget> fallbackWindow_;
    QToolButton* button_ = nullptr;
};

} // namespace corvale::unattended
