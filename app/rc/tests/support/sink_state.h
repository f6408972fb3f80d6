#pragma once
// The capture listeners' sink state is process-wide. A fixture holds one of
// these as its first member, so that after everything else has gone the state
// is back to its start: shared mode, no sink.

#include "rc/multiplexed_video_capture_listener.h"

struct SharedSinkReset {
    ~SharedSinkReset()
    {
        rc::MultiplexedVideoCaptureListener::_useSharedSink = true;
        rc::MultiplexedVideoCaptureListener::_sharedSink = nullptr;
    }
};
