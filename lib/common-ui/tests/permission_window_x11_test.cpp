// The permission window on a real display: its rows by platform version,
// grants shown row by row, closing once all are granted, the looping help
// video and the settings buttons.
#include "common-ui/permission_window_controller.h"

#include <optional>

#include <QPalette>

#include "common-ui/bundle_images.h"
#include "fixtures/temp_dir.h"
#include "logcapture/log_capture.h"
#include "ui_test_support.h"

namespace {

// These are in constructor order and each is distinct, so a label's text shows which field it came
// from. The first two are the video captions for one permission and for both.
ZRPermissionWindowController::Texts texts()
{
    return {QStringLiteral("only accessibility"), QStringLiteral("both permissions"), QStringLiteral("Window title"),
            QStringLiteral("Headline"),           QStringLiteral("Screen Recording"), QStringLiteral("See the screen"),
            QStringLiteral("Open screen"),        QStringLiteral("Accessibility"),    QStringLiteral("Use the mouse"),
            QStringLiteral("Open accessibility")};
}

// Records what the window does with its player.
struct FakePlayer final : IHelpVideoPlayer {
    // Lives in the fixture rather than in the player the window owns, so counts can be read after
    // the window has replaced or dropped its player.
    struct Record {
        std::filesystem::path video;
        QWidget* view = nullptr;
        int plays = 0;
        int pauses = 0;
        int seeks = 0;
        // Holds the handler the window registers, so a test can fake the end of the video by
        // calling it.
        std::function<void()> reachedEnd;
    };
    explicit FakePlayer(Record& record) : record(record) {}
    void play() override { ++record.plays; }
    void pause() override { ++record.pauses; }
    void seekToStart() override { ++record.seeks; }
    void setReachedEndHandler(std::function<void()> handler) override { record.reachedEnd = std::move(handler); }
    Record& record;
};

class PermissionWindowTest : public ::testing::Test {
protected:
    PermissionWindowTest() { uitest::application(); }

    std::unique_ptr<ZRPermissionWindowController> makeWindow(std::optional<std::string> version)
    {
        // emplace destroys the previous ScopedEnv before it sets the new one, so each loop case
        // sees only its own version. std::nullopt leaves the variable unset.
        versionSetting.emplace("HELMORA_PLATFORM_VERSION", version);
        auto window = std::make_unique<ZRPermissionWindowController>(
            "ZRPermissionWindowController", texts(),
            [this](std::filesystem::path const& video, QWidget* view) {
                player.video = video;
                player.view = view;
                return std::make_unique<FakePlayer>(player);
            });
        window->showWindow();
        return window;
    }

    // Searches every descendant by object name. Null means the nib or the controller has no such
    // widget, which is how missing rows are detected.
    template <class Widget>
    static Widget* child(ZRPermissionWindowController& controller, const char* name)
    {
        return controller.window()->findChild<Widget*>(QString::fromLatin1(name));
    }

    // Pixmaps are compared as QImage, which has operator==.
    static QImage shownImage(QLabel* label) { return label->pixmap(Qt::ReturnByValue).toImage(); }
    // Builds the expected picture as the window should: the bundle image scaled to the label,
    // tinted only when a colour is given.
    static QImage icon(const char* name, QLabel* label, std::optional<QColor> tint)
    {
        const QPixmap image = bundleImage(QString::fromLatin1(name), label->size());
        return (tint ? tintedImage(image, *tint) : image).toImage();
    }

    std::optional<fixtures::ScopedEnv> versionSetting;
    FakePlayer::Record player;
};

} // namespace

TEST_F(PermissionWindowTest, RowsFollowThePlatformVersion)
{
    struct Case {
        std::optional<std::string> version;
        bool screenRecordingRow;
        bool accessibilityRow;
        const char* caption;
    };
    // Below 10.14 neither row is shown, but the caption still says both. 10.14.x shows only
    // accessibility, while 10.15 and an unset version show both.
    const Case cases[] = {
        {"10.13.6", false, false, "both permissions"},
        {"10.14", false, true, "only accessibility"},
        {"10.14.6", false, true, "only accessibility"},
        {"10.15", true, true, "both permissions"},
        {std::nullopt, true, true, "both permissions"}, // the setting's default
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.version.value_or("(unset)"));
        auto window = makeWindow(c.version);
        EXPECT_EQ(window->window()->windowTitle(), QStringLiteral("Window title"));
        EXPECT_EQ(child<QLabel>(*window, "textOfPermissionRequestTop")->text(), QStringLiteral("Headline"));
        EXPECT_EQ(child<QLabel>(*window, "textOfVideoPlayer")->text(), QString::fromLatin1(c.caption));
        EXPECT_EQ(window->getSubViewOfPermission(ZRPermissionWindowController::ScreenRecording) != nullptr,
                  c.screenRecordingRow);
        EXPECT_EQ(window->getSubViewOfPermission(ZRPermissionWindowController::Accessibility) != nullptr,
                  c.accessibilityRow);
        EXPECT_EQ(child<QPushButton>(*window, "screenRecordingButton") != nullptr, c.screenRecordingRow);
        EXPECT_EQ(child<QPushButton>(*window, "accessibilityButton") != nullptr, c.accessibilityRow);
        if (c.accessibilityRow) {
            EXPECT_TRUE(window->getSubViewOfPermission(ZRPermissionWindowController::Accessibility)->isVisible());
            EXPECT_EQ(child<QPushButton>(*window, "accessibilityButton")->text(), QStringLiteral("Open accessibility"));
            EXPECT_EQ(child<QLabel>(*window, "textOfAccessibilityDescription")->text(), QStringLiteral("Use the mouse"));
        }
        if (c.screenRecordingRow) {
            EXPECT_EQ(child<QPushButton>(*window, "screenRecordingButton")->text(), QStringLiteral("Open screen"));
            EXPECT_EQ(child<QLabel>(*window, "textOfScreenRecordingTitle")->text(), QStringLiteral("Screen Recording"));
        }
        // 7 is no permission, so there is no row for it.
        EXPECT_EQ(window->getSubViewOfPermission(7), nullptr);
        // Updates of a row that is gone change nothing.
        window->updatePermissionView(ZRPermissionWindowController::ScreenRecording, true);
        // Nothing is checked here; the calls must just return quietly on absent rows.
        window->updatePermissionView(ZRPermissionWindowController::Accessibility, true);
    }
}

TEST_F(PermissionWindowTest, AGrantShowsOnItsRowOnly)
{
    auto window = makeWindow("10.15");
    auto* screenButton = child<QPushButton>(*window, "screenRecordingButton");
    auto* accessibilityButton = child<QPushButton>(*window, "accessibilityButton");
    auto* screenStatus = child<QLabel>(*window, "screenRecordingStatus");
    auto* accessibilityStatus = child<QLabel>(*window, "accessibilityStatus");
    // The status before any update, as it comes from the nib: the untinted Cross.
    const QImage initial = shownImage(accessibilityStatus);
    EXPECT_EQ(initial, icon("Cross", accessibilityStatus, std::nullopt)); // as the nib gives it

    // An unknown id must leave both rows as they were.
    window->updatePermissionView(7, true); // no such permission
    EXPECT_TRUE(screenButton->isVisible());
    EXPECT_EQ(shownImage(screenStatus), initial);

    // A grant hides that row's button and shows a blue Tick, which is the light-appearance tint,
    // and the other row stays untouched.
    window->updatePermissionView(ZRPermissionWindowController::ScreenRecording, true);
    EXPECT_FALSE(screenButton->isVisible());
    EXPECT_EQ(shownImage(screenStatus), icon("Tick", screenStatus, QColor(0, 0, 255)));
    EXPECT_TRUE(accessibilityButton->isVisible());
    EXPECT_EQ(shownImage(accessibilityStatus), initial);

    // A refusal keeps the button and tints the Cross black in the light appearance.
    window->updatePermissionView(ZRPermissionWindowController::Accessibility, false);
    EXPECT_TRUE(accessibilityButton->isVisible());
    EXPECT_EQ(shownImage(accessibilityStatus), icon("Cross", accessibilityStatus, QColor(0, 0, 0)));
    EXPECT_TRUE(window->window()->isVisible());
}

TEST_F(PermissionWindowTest, TheDarkAppearanceTintsTheIconsLight)
{
    const QPalette light = QApplication::palette();
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    // The dark palette is set before the window is built and updated, which is when the tint is
    // chosen.
    QApplication::setPalette(dark);
    auto window = makeWindow("10.15");
    auto* screenStatus = child<QLabel>(*window, "screenRecordingStatus");
    auto* accessibilityStatus = child<QLabel>(*window, "accessibilityStatus");
    window->updatePermissionView(ZRPermissionWindowController::ScreenRecording, true);
    window->updatePermissionView(ZRPermissionWindowController::Accessibility, false);
    // The light palette comes back before comparing, so a matching white or gray icon proves the
    // tint was fixed at update time, and later tests start light.
    QApplication::setPalette(light);
    EXPECT_EQ(shownImage(screenStatus), icon("Tick", screenStatus, QColor(Qt::white)));
    EXPECT_EQ(shownImage(accessibilityStatus), icon("Cross", accessibilityStatus, QColor(Qt::gray)));
}

TEST_F(PermissionWindowTest, AllGrantedClosesTheWindowAndStopsTheVideo)
{
    auto window = makeWindow("10.15");
    // Waits for the window to be really shown, so the later hide is a real change.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
    window->updatePermissionView(ZRPermissionWindowController::ScreenRecording, true);
    window->updatePermissionView(ZRPermissionWindowController::Accessibility, true);
    // Granting each row separately does not close the window; only allPermissionGranted() does.
    EXPECT_TRUE(window->window()->isVisible()); // the owner closes it, not the rows
    window->allPermissionGranted();
    EXPECT_FALSE(window->window()->isVisible());
    // Closing pauses the video exactly once.
    EXPECT_EQ(player.pauses, 1);
}

TEST_F(PermissionWindowTest, TheVideoStartsOverWhenItEnds)
{
    auto window = makeWindow("10.15");
    EXPECT_EQ(player.video.filename(), "h7mpermissionVid.mp4");
    EXPECT_EQ(player.view, child<QLabel>(*window, "playerView"));
    EXPECT_EQ(player.plays, 1);
    ASSERT_TRUE(player.reachedEnd);
    // Each end rewinds without a pause or a new play, so the video loops: three ends give three
    // seeks.
    for (int end = 1; end <= 3; ++end) {
        player.reachedEnd();
        EXPECT_EQ(player.seeks, end);
    }
    EXPECT_EQ(player.pauses, 0);
    EXPECT_EQ(player.plays, 1); // it never stopped
}

TEST_F(PermissionWindowTest, ThisDesktopShowsTheVideosStillAndTheSettingsButtonsLog)
{
    fixtures::LogCapture logs;
    // This version has both rows, and no player factory is given below, so the window uses its
    // default player.
    fixtures::ScopedEnv version("HELMORA_PLATFORM_VERSION", "15.0");
    ZRPermissionWindowController window("ZRPermissionWindowController", texts());
    window.showWindow();
    auto* view = window.window()->findChild<QLabel*>(QStringLiteral("playerView"));
    ASSERT_FALSE(view->pixmap(Qt::ReturnByValue).isNull());
    // With no playable video, the view shows the bundle image named after the video, scaled to the
    // view.
    EXPECT_EQ(view->pixmap(Qt::ReturnByValue).toImage(), bundleImage(QStringLiteral("h7mpermissionVid"), view->size()).toImage());
    EXPECT_TRUE(logs.has("HelpVideoPlayer", "info", "Video h7mpermissionVid.mp4 cannot be played here, showing its still"));

    // On this desktop the settings buttons only log which privacy page they would open.
    QTest::mouseClick(window.window()->findChild<QPushButton*>(QStringLiteral("accessibilityButton")), Qt::LeftButton);
    QTest::mouseClick(window.window()->findChild<QPushButton*>(QStringLiteral("screenRecordingButton")), Qt::LeftButton);
    EXPECT_TRUE(logs.has("PermissionWindow", "info", "Privacy settings page Privacy_Accessibility"));
    EXPECT_TRUE(logs.has("PermissionWindow", "info", "Privacy settings page Privacy_ScreenCapture"));
}

TEST(PermissionWindowNib, UnknownNibGivesNoWindow)
{
    uitest::application();
    fixtures::LogCapture logs;
    // With no such interface file, window() stays null. Updates and allPermissionGranted() must
    // still return, and the load failure is logged.
    ZRPermissionWindowController window("NoSuchNib", texts());
    window.showWindow();
    EXPECT_EQ(window.window(), nullptr);
    window.updatePermissionView(ZRPermissionWindowController::Accessibility, true);
    window.allPermissionGranted();
    EXPECT_TRUE(logs.has("WindowController", "error", "No interface file named NoSuchNib"));
}
