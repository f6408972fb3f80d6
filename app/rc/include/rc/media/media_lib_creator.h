#pragma once
// Where the remote-control process gets its media library object. Tests put
// a creator of their own in place of the library's factory.

#include <functional>

#include "qvxmedialib/wendrix.h"

namespace common {

class MediaLibCreator {
public:
    using Creator = std::function<qvxmedialib::IWendrix*(qvxmedialib::LibFeatures)>;

    // Used instead of the library's factory while set; empty by default.
    // Set it before a controller is made and clear it after the last one went.
    static Creator alternativeCreator;

    // The alternative creator's object when one is set, else the library's
    // own. Either may be null.
    static qvxmedialib::IWendrix* createWendrix(qvxmedialib::LibFeatures features);
};

} // namespace common
