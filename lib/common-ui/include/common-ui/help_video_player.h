#pragma once
// The player of the permission window's help video.
//
// The window shows the video in its `playerView` and plays it endlessly: it
// asks to hear when playback reaches the end and then seeks back to the
// start; the player itself never stops at the end.
//
// This desktop has no video playback built in: its player shows the video's
// still (the bundle image named like the video file without its extension)
// in the view and logs once that it does.

#include <filesystem>
#include <functional>
#include <memory>

class QWidget;

class IHelpVideoPlayer {
public:
    virtual ~IHelpVideoPlayer() = default;

    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seekToStart() = 0;
    // Called on the main thread whenever playback reaches the end.
    virtual void setReachedEndHandler(std::function<void()> handler) = 0;
};

// Makes the player of `video` shown in `view` (not owned; a QLabel shows the still).
using HelpVideoPlayerFactory =
    std::function<std::unique_ptr<IHelpVideoPlayer>(std::filesystem::path const& video, QWidget* view)>;

std::unique_ptr<IHelpVideoPlayer> createHelpVideoPlayer(std::filesystem::path const& video, QWidget* view);
