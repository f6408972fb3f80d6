#pragma once
// What the media session adapter (media_session.h) reports to its owner.
// Called on the media library's threads.

#include <string>

#include "qvxmedialib/wendrix.h"

namespace rc {

class IMediaSessionMessageHandler {
public:
    virtual ~IMediaSessionMessageHandler() = default;

    virtual void onConnected() = 0;
    // A signalling text of the session for the technician's side.
    virtual void onMediaMessage(std::string const& message) = 0;
    // A text from the technician's console on the data channel.
    virtual void onDataChannelMessage(std::string const& message) = 0;
    virtual void onMediaSessionConnectionFailed(qvxmedialib::ErrorCode code, std::string const& message) = 0;
    virtual void onMediaSessionClosed() = 0;
    virtual void onCallQualityChanged(qvxmedialib::CallQuality quality) = 0;
    virtual void onDataChannelConnected() = 0;
    virtual void onDataChannelDisconnected() = 0;
};

} // namespace rc
