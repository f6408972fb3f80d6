#pragma once
// The permission window: asks the customer to grant the two permissions
// screen sharing and remote input need, screen recording and accessibility,
// one row each with a state icon and a button to the matching settings page,
// beside an endlessly looping help video.
//
// The window does not test the permissions: its owner (the session window's
// application delegate, the agent's menu-bar process) shows it when the
// service reports them missing, calls updatePermissionView(index, true) as
// each is granted and allPermissionGranted() at the end, which closes it.
//
// Which rows exist follows the platform version (osapi/platform_version.h),
// read when the window loads: before 10.15 there is no screen-recording
// permission, so its row goes, and before 10.14 the accessibility row too.
//
// Main thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <QLabel>
#include <QPushButton>
#include <QString>

#include "common-ui/help_video_player.h"
#include "common-ui/window_controller.h"
#include "osapi/platform_version.h"

class LocalizationWrapper;

class ZRPermissionWindowController final : public WindowController {
public:
    // The permission indexes the owners pass (those of PermissionsGranted).
    enum PermissionIndex : int { Accessibility = 0, ScreenRecording = 1 };

    // The window's texts, in the order the initialiser takes them.
    struct Texts {
        QString accessibilityPermissionText; // caption under the video when only accessibility is asked
        QString bothPermissionText;          // caption under the video
        QString permissionWindowLabelText;   // window title
        QString permissonRequestTitleText;   // headline
        QString screenRecordingTitleText;
        QString screenRecordingLabelText;
        QString screenRecordingButtonText;
        QString accessibilityTitleText;
        QString accessibilityLabelText;
        QString acessibilityButtonText;

        // The message ids of the ten texts, in the same order; both owners
        // take the window's texts from these.
        static constexpr std::array<std::uint32_t, 10> kMessageIds = {138, 68, 137, 78, 147, 66, 85, 156, 54, 25};
        static Texts fromLocalization(LocalizationWrapper const& localization);
    };

    // The owners pass the nib name "ZRPermissionWindowController".
    ZRPermissionWindowController(std::string windowNibName, Texts texts,
                                 HelpVideoPlayerFactory playerFactory = createHelpVideoPlayer);
    ~ZRPermissionWindowController() override;

    // The settings pages of the two permissions; this desktop has none, so
    // each logs which page it would open.
    void openAccessibility();
    void openScreenRecording();

    // Shows the permission `index` as granted or not: the row's icon, and
    // its button hidden once granted. Any other index changes nothing.
    void updatePermissionView(int index, bool isPermissionGranted);
    void updatePermissionStatusIcon(QLabel* imageView, bool isPermissionGranted);
    // The row of the permission `index`; null for any other index, or once
    // the row was removed.
    QWidget* getSubViewOfPermission(int index);

    // Stops the video and closes the window.
    void allPermissionGranted();

    // The help video looping from its start whenever it ends.
    void initEndlessVideoPlayer();
    void playerItemDidReachEnd();

protected:
    void windowDidLoad() override;

private:
    const Texts texts_;
    const HelpVideoPlayerFactory playerFactory_;
    osapi::PlatformVersion platformVersion_;
    std::unique_ptr<IHelpVideoPlayer> player_;

    QPointer<QLabel> playerView_;
    QPointer<QWidget> screenRecordingView_;
    QPointer<QWidget> accessibilityView_;
    QPointer<QLabel> screenRecordingStatus_;
    QPointer<QLabel> accessibilityStatus_;
    QPointer<QPushButton> screenRecordingButton_;
    QPointer<QPushButton> accessibilityButton_;
    QPointer<QLabel> textOfVideoPlayer_;
    QPointer<QLabel> textOfPermissionRequestTop_;
    QPointer<QLabel> textOfScreenRecordingTitle_;
    QPointer<QLabel> textOfScreenRecordingDescription_;
    QPointer<QLabel> textOfAccessibilityTitle_;
    QPointer<QLabel> textOfAccessibilityDescription_;
};
