/*
 * Shows a still image in place of a help video: the factory returns a player that, on play, puts
 * the bundle image named after the video's file stem into its label. It logs only once that the
 * video is not played. Pause, seek and the end handler do nothing.
 */
#include "common-ui/help_video_player.h"

#include <QLabel>
#include <QPointer>

#include "common-ui/bundle_images.h"
#include "common/logging/ilogger.h"

namespace {

class StillPlayer final : public IHelpVideoPlayer {
public:
    StillPlayer(std::filesystem::path video, QWidget* view) : video_(std::move(video)), view_(view) {}

    void play() override
    {
        if (!stillShown_) {
            stillShown_ = true;
            common::ILogger::create("HelpVideoPlayer")
                ->info("Video %s cannot be played here, showing its still", video_.filename().c_str());
        }
        // The view is a guarded pointer, so nothing is drawn once the widget is gone or when it is
        // no label; "x/clip.mp4" shows the image "clip" at the label's size.
        if (auto* label = qobject_cast<QLabel*>(view_.data()))
            label->setPixmap(bundleImage(QString::fromStdString(video_.stem().string()), label->size()));
    }

    void pause() override {}
    void seekToStart() override {}
    // A still never reaches its end.
    void setReachedEndHandler(std::function<void()>) override {}

private:
    const std::filesystem::path video_;
    const QPointer<QWidget> view_;
    bool stillShown_ = false;
};

} // namespace

std::unique_ptr<IHelpVideoPlayer> createHelpVideoPlayer(std::filesystem::path const& video, QWidget* view)
{
    return std::make_unique<StillPlayer>(video, view);
}
