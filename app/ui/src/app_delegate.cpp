/*
 * The application's delegate. It builds the main menu with message keys as titles, makes the
 * session window (chat or legacy), the call window behind its adapter and the permission window,
 * and passes permission news on to the last. Every way of quitting it sees (the Quit event, the
 * menu's quit item, a log-out's commit-data request) becomes a close request on the session
 * window, and the quit itself is refused. createMainWindowController stores the localisation that
 * the call window and the permission window later read; made before it, they get none or default
 * texts.
 */
#include "ui/app_delegate.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QSessionManager>
#include <QWidget>

#include "common-ui/localization_wrapper.h"
#include "common-ui/permission_window_controller.h"
#include "common/logging/ilogger.h"
#include "osapi/user_activity.h"
#include "ui/main_window_controller.h"
#include "ui/voip_dialog_adapter.h"
#include "ui/voip_window_controller.h"
#include "ui/zr_main_window_controller.h"

namespace corvale::ui {

namespace {

// The reason given to the user activity that keeps the display awake.
constexpr char kActivityReason[] = "support tool";

// One logger, made on first use.
common::FmtLogger& logger()
{
    static common::FmtLogger log("AppDelegate");
    return log;
}

// The widget that has the keyboard focus takes the Edit menu's commands.
void sendToFocus(const char* slot)
{
    // Without a focused widget the command is lost; a focused widget without that slot does not
    // take it either, since invokeMethod finds no such method.
    if (QWidget* focus = QApplication::focusWidget())
        QMetaObject::invokeMethod(focus, slot);
}

// The title is the key itself; localizeMenu swaps it for the translation once a localisation
// exists.
QMenu* addMenu(QMenuBar& bar, const char* key)
{
    return bar.addMenu(QString::fromLatin1(key));
}

// An item without an action does nothing when chosen. Connecting with the item as context ties the
// connection's life to the item.
QAction* addItem(QMenu* menu, const char* key, std::function<void()> action = {},
                 QKeySequence shortcut = QKeySequence())
{
    QAction* item = menu->addAction(QString::fromLatin1(key));
    item->setShortcut(shortcut);
    if (action)
        QObject::connect(item, &QAction::triggered, item, [action = std::move(action)] { action(); });
    return item;
}

} // namespace

std::unique_ptr<QMenuBar> buildMainMenu(ZRAppDelegate& delegate)
{
    auto bar = std::make_unique<QMenuBar>();
    bar->setObjectName(QStringLiteral("mainMenu"));

    // The application menu's title is the display name, not a key, so localize leaves it as it is.
    QMenu* application = bar->addMenu(QGuiApplication::applicationDisplayName());
    addItem(application, "QMSG_PRODUCT_ABOUT");
    application->addSeparator();
    addItem(application, "QMSG_HIDE_PRODUCT", [] {
        if (QWidget* window = QApplication::activeWindow())
            window->showMinimized();
    });
    addItem(application, "QMSG_HIDE_OTHERS");
    addItem(application, "QMSG_SHOW_ALL", [] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isMinimized())
                window->showNormal();
    });
    application->addSeparator();
    // Quitting from the menu only asks the session window to close; applicationShouldTerminate
    // always answers false.
    QAction* quit = addItem(
        application, "QMSG_QUIT_PRODUCT", [&delegate] { delegate.applicationShouldTerminate(); }, QKeySequence::Quit);
    quit->setObjectName(QStringLiteral("quitItem"));
    // With the application-wide context the shortcut is not tied to the focus of a single window.
    quit->setShortcutContext(Qt::ApplicationShortcut);

    QMenu* file = addMenu(*bar, "QMSG_MENU_FILE");
    addItem(file, "QMSG_MENU_CLOSE");
    addItem(file, "QMSG_MENU_SAVE");
    addItem(file, "QMSG_MENU_SAVE_AS");

    QMenu* edit = addMenu(*bar, "QMSG_EDIT_EDIT");
    addItem(edit, "QMSG_EDIT_UNDO", [] { sendToFocus("undo"); });
    addItem(edit, "QMSG_EDIT_REDO", [] { sendToFocus("redo"); });
    edit->addSeparator();
    addItem(edit, "QMSG_EDIT_CUT", [] { sendToFocus("cut"); });
    addItem(edit, "QMSG_EDIT_COPY", [] { sendToFocus("copy"); });
    addItem(edit, "QMSG_EDIT_PASTE", [] { sendToFocus("paste"); });
    // Delete goes to the focused widget's clear slot.
    addItem(edit, "QMSG_EDIT_DELETE", [] { sendToFocus("clear"); });
    addItem(edit, "QMSG_EDIT_SELECTALL", [] { sendToFocus("selectAll"); });

    QMenu* view = addMenu(*bar, "QMSG_MENU_VIEW");
    addItem(view, "QMSG_SHOW_TOOLBAR");
    addItem(view, "QMSG_HIDE_TOOLBAR");

    QMenu* window = addMenu(*bar, "QMSG_MENU_WINDOW");
    addItem(window, "QMSG_MINIMIZE", [] {
        if (QWidget* active = QApplication::activeWindow())
            active->showMinimized();
    });
    addItem(window, "QMSG_ZOOM", [] {
        // Zoom toggles: a maximised window goes back to normal, any other is maximised.
        if (QWidget* active = QApplication::activeWindow())
            active->isMaximized() ? active->showNormal() : active->showMaximized();
    });
    window->addSeparator();
    // Only visible top-level windows are raised; hidden ones stay hidden.
    addItem(window, "QMSG_BRINT_ALL_TO_FRONT", [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible())
                top->raise();
    });

    QMenu* help = addMenu(*bar, "QMSG_HELP");
    addItem(help, "QMSG_OPEN_LOG_FILE");
    return bar;
}

// Maps each menu key to its localisation message id. For example "QMSG_EDIT_COPY" becomes
// getLocMessage(39). A title missing from the map keeps its text.
std::map<QString, std::uint32_t> const& ZRAppDelegate::menuKeys()
{
    static const std::map<QString, std::uint32_t> keys = {
        {QStringLiteral("QMSG_PRODUCT_ABOUT"), 35},  {QStringLiteral("QMSG_HIDE_PRODUCT"), 49},
        {QStringLiteral("QMSG_HIDE_OTHERS"), 24},    {QStringLiteral("QMSG_SHOW_ALL"), 106},
        {QStringLiteral("QMSG_QUIT_PRODUCT"), 126},  {QStringLiteral("QMSG_MENU_FILE"), 127},
        {QStringLiteral("QMSG_MENU_CLOSE"), 58},     {QStringLiteral("QMSG_MENU_SAVE"), 125},
        {QStringLiteral("QMSG_MENU_SAVE_AS"), 110},  {QStringLiteral("QMSG_EDIT_EDIT"), 79},
        {QStringLiteral("QMSG_EDIT_UNDO"), 2},       {QStringLiteral("QMSG_EDIT_REDO"), 38},
        {QStringLiteral("QMSG_EDIT_CUT"), 95},       {QStringLiteral("QMSG_EDIT_COPY"), 39},
        {QStringLiteral("QMSG_EDIT_PASTE"), 107},    {QStringLiteral("QMSG_EDIT_DELETE"), 152},
        {QStringLiteral("QMSG_EDIT_SELECTALL"), 101}, {QStringLiteral("QMSG_MENU_VIEW"), 7},
        {QStringLiteral("QMSG_SHOW_TOOLBAR"), 146},  {QStringLiteral("QMSG_HIDE_TOOLBAR"), 59},
        {QStringLiteral("QMSG_MENU_WINDOW"), 47},    {QStringLiteral("QMSG_MINIMIZE"), 56},
        {QStringLiteral("QMSG_ZOOM"), 52},           {QStringLiteral("QMSG_BRINT_ALL_TO_FRONT"), 76},
        {QStringLiteral("QMSG_HELP"), 161},          {QStringLiteral("QMSG_OPEN_LOG_FILE"), 135},
    };
    return keys;
}

ZRAppDelegate& ZRAppDelegate::shared()
{
    // The QPointer empties itself when the delegate is destroyed with the application, so a later
    // call makes a new one.
    static QPointer<ZRAppDelegate> delegate;
    if (!delegate) {
        // Parented to the application, the delegate goes with it.
        delegate = new ZRAppDelegate({}, QCoreApplication::instance());
        // Queued, so finishing the launch runs at the main loop's first turn, after this call has
        // returned the delegate.
        QMetaObject::invokeMethod(
            delegate.data(), [d = delegate.data()] { d->applicationDidFinishLaunching(); }, Qt::QueuedConnection);
    }
    return *delegate;
}

ZRAppDelegate::ZRAppDelegate(WindowFactories factories, QObject* parent)
    : QObject(parent), factories_(std::move(factories)), mainMenu_(buildMainMenu(*this))
{
    QApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    if (auto* application = QCoreApplication::instance()) {
        // The filter sees the application's Quit events; eventFilter turns them into close
        // requests.
        application->installEventFilter(this);
        connect(application, &QCoreApplication::aboutToQuit, this, [this] { applicationWillTerminate(); });
    }
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Qt's fallback session management would close every window at log-out; turning it off
        // leaves the log-out to onCommitDataRequest. The direct connection handles the request
        // while the session manager is still asking.
        gui->setFallbackSessionManagementEnabled(false);
        connect(gui, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager& manager) { onCommitDataRequest(manager); }, Qt::DirectConnection);
    }
}

ZRAppDelegate::~ZRAppDelegate()
{
    // The filter goes first, so no Quit event reaches a delegate that is half torn down.
    if (auto* application = QCoreApplication::instance())
        application->removeEventFilter(this);
    // The session window goes before the display is allowed to sleep.
    destroyMainWindowController();
    applicationWillTerminate();
}

void ZRAppDelegate::applicationDidFinishLaunching()
{
    // A second call keeps the activity it has; an empty result means the platform refused, which
    // is only logged.
    if (!activity_)
        activity_ = osapi::beginUserActivity(kActivityReason);
    if (!activity_)
        logger().warning("The display cannot be kept awake.");
}

void ZRAppDelegate::applicationWillTerminate()
{
    // Releasing the activity lets the display sleep again; the destructor's second call finds it
    // empty.
    activity_.reset();
}

bool ZRAppDelegate::applicationShouldTerminate()
{
    logger().info("Termination refused; the session window closes itself.");
    if (mainWindowController_)
        mainWindowController_->closeWindow();
    return false;
}

bool ZRAppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    // Only Quit events sent to the application object are caught. Ignoring the event and returning
    // true keeps the application running; the session window decides what happens.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
        event->ignore();
        applicationShouldTerminate();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void ZRAppDelegate::onCommitDataRequest(QSessionManager& manager)
{
    // A log-out asks every application first; this one says no and asks the
    // customer through its own close path.
    if (manager.allowsInteraction()) {
        // Cancelling refuses the log-out and releasing ends this application's turn at
        // interaction. Without interaction nothing can be refused, but the close request is still
        // sent.
        manager.cancel();
        manager.release();
    }
    applicationShouldTerminate();
}

std::shared_ptr<MainWindowControllerProtocol> ZRAppDelegate::createMainWindowController(QString const& language,
                                                                                         bool legacyUI)
{
    // Factories let callers supply their own objects; an empty factory means the real class. A
    // second call replaces both the localisation and the window.
    localization_ = factories_.localization ? factories_.localization(language)
                                            : std::make_shared<LocalizationWrapper>(language);
    if (legacyUI) {
        const std::string nib = "ZRMainWindowController";
        mainWindowController_ = factories_.legacyWindow ? factories_.legacyWindow(nib)
                                                        : std::make_shared<ZRMainWindowController>(nib);
    } else {
        const std::string nib = "MainWindowController";
        mainWindowController_ =
            factories_.chatWindow ? factories_.chatWindow(nib) : std::make_shared<MainWindowController>(nib);
    }
    // A factory that returns null makes creation fail, with nothing localised or shown.
    if (!mainWindowController_)
        return nullptr;
    mainWindowController_->setLocalizationWithLoc(localization_);
    mainWindowController_->showWindow();
    // A second call finds the titles already translated, not keys, so they stay in the first
    // language.
    localizeMenu(mainMenu_.get(), *localization_);
    // No desktop here has a menu bar of its own: the menu's shortcuts work
    // in the main window.
    if (auto* controller = dynamic_cast<WindowController*>(mainWindowController_.get()); controller && controller->window())
        controller->window()->addActions(mainMenu_->actions());
    return mainWindowController_;
}

VoIpDialogAdapter* ZRAppDelegate::createVoIpWindowController()
{
    const std::string nib = "VoIPWindowController";
    voIPWindowController_ =
        factories_.callWindow ? factories_.callWindow(nib) : std::make_shared<VoIPWindowController>(nib);
    // Without a call window the adapter is still made; each of its operations then does nothing.
    // localization_ is null when no session window was made before.
    if (voIPWindowController_)
        voIPWindowController_->setLocalizationWithLoc(localization_);
    // Replacing the adapter destroys the earlier one, so a pointer returned by an earlier call is
    // no longer valid. The delegate owns the adapter.
    setTotal(std::make_unique<VoIpDialogAdapter>(voIPWindowController_));
    return voIpDialogAdapter_.get();
}

void ZRAppDelegate::setTotal(std::unique_ptr<VoIpDialogAdapter> adapter)
{
    voIpDialogAdapter_ = std::move(adapter);
}

void ZRAppDelegate::createPermissionRequesterController()
{
    // Only one permission window is made; later calls do nothing, even with a newer localisation.
    if (permissionWindowController_)
        return;
    const auto texts = localization_ ? ZRPermissionWindowController::Texts::fromLocalization(*localization_)
                                     : ZRPermissionWindowController::Texts{};
    permissionWindowController_ =
        std::make_shared<ZRPermissionWindowController>("ZRPermissionWindowController", texts);
    permissionWindowController_->showWindow();
}

void ZRAppDelegate::allPermissionGranted()
{
    // Before the permission window exists the news is dropped.
    if (permissionWindowController_)
        permissionWindowController_->allPermissionGranted();
}

void ZRAppDelegate::permissionGranted(std::int32_t type)
{
    // The view for that permission is marked granted (true).
    if (permissionWindowController_)
        permissionWindowController_->updatePermissionView(type, true);
}

void ZRAppDelegate::destroyMainWindowController()
{
    mainWindowController_.reset();
}

QString ZRAppDelegate::localize(QString const& title, LocalizationWrapper const& localization)
{
    auto const& keys = menuKeys();
    const auto key = keys.find(title);
    // Unknown titles come back unchanged; "QMSG_ZOOM" becomes message 52.
    return key == keys.end() ? title : localization.getLocMessage(key->second);
}

void ZRAppDelegate::localizeMenu(QMenu* menu, LocalizationWrapper const& localization)
{
    if (!menu)
        return;
    menu->setTitle(localize(menu->title(), localization));
    // The actions are asked for on every pass, and submenus are translated in the same walk.
    for (int i = 0; i < menu->actions().size(); ++i) {
        QAction* item = menu->actions().at(i);
        item->setText(localize(item->text(), localization));
        if (item->menu())
            localizeMenu(item->menu(), localization);
    }
}

void ZRAppDelegate::localizeMenu(QMenuBar* menu, LocalizationWrapper const& localization)
{
    if (!menu)
        return;
    // The bar has no title of its own; only its menus' titles and their items are translated.
    for (int i = 0; i < menu->actions().size(); ++i) {
        QAction* item = menu->actions().at(i);
        item->setText(localize(item->text(), localization));
        if (item->menu())
            localizeMenu(item->menu(), localization);
    }
}

} // namespace corvale::ui
