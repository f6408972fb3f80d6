#pragma once
// The About window of the menu-bar process: the version and copyright,
// whether a newer version is known, whether the agent's backend link is up
// and what the last network diagnostic found, and the company id, backend
// environment and device id.
//
// Made once, on the first About request, and kept: closing only closes the
// window. Changes that come while the window was never loaded are kept and
// shown when it loads. The icons stand in a column of their own, the texts
// in one column beside them; after every change the window takes the
// height its texts need, open or closed. Descriptions are rich text whose
// links open through the link handler. Main thread only.

#include <functional>
#include <memory>
#include <optional>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include "common-ui/window_controller.h"

class LocalizationWrapper;

namespace corvale::unattended {

class AboutDialogController final : public WindowController {
public:
    // The connection states (those of the status line).
    enum ConnectionState : int { Connected = 0, Interrupted = 1, Disconnected = 2 };

    AboutDialogController(QString companyId, QString env, std::shared_ptr<LocalizationWrapper> localization,
                          std::function<void(QString const& url)> linkHandler);
    ~AboutDialogController() override;

    void setLatestVersion(QString const& version);
    // The reduced network state: 0 no issue, 1 connection issue, 2 proxy issue, 3 unknown.
    void setNetworkState(int state);
    // An absent device id keeps the one shown.
    void setConnectionState(int state, std::optional<QString> const& deviceId);

    // The close button's action.
    void closeDialog();

    int networkState() const { return networkState_; }
    int connectionState() const { return connectionState_; }

protected:
    void windowDidLoad() override;

private:
    void updateAdditionalInfo();
    void updateState();
    // Lays the window out again for its texts: its width stays, its height
    // becomes what the shown texts take at that width.
    void fitToTexts();
    void setHtml(QLabel* label, QString const& html);

    std::shared_ptr<LocalizationWrapper> localization_;
    std::function<void(QString const&)> linkHandler_;
    QString companyId_, env_, deviceId_, latestVersion_;
    int networkState_ = 0;
    int connectionState_ = Disconnected;

    QPointer<QWidget> mainStackView_, alertStackView_;
    QPointer<QLabel> copyrightLabel_, versionIcon_, versionTitleLabel_, versionDescLabel_, additionalInfoLabel_,
        alertIcon_, alertTitleLabel_, alertDescLabel_;
    QPointer<QPushButton> closeButton_;
};

} // namespace corvale::unattended
