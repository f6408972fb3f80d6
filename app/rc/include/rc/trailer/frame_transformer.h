#pragma once
// Appends the technician's input events to the encoded video frames.
//
// Installed in the media library as the encoder-to-packetizer transformer,
// it sees every encoded frame on the library's encoder thread. A frame
// leaves with the events latched since the previous frame behind its own
// bytes:
//
//   | frame (N bytes) | batch: JSON array (L bytes) | L, u32 little-endian | "qvx!" |
//
// A frame without new events, or one without bytes, leaves unchanged. The
// application owns one transformer for its whole life and lends it to each
// media session.

#include <cstdint>
#include <mutex>
#include <vector>

#include "qvxmedialib/wendrix.h"
#include "rc/trailer/transformer_latch.h"

namespace rc {

class FrameTransformer final : public qvxmedialib::IFrameTransformer {
public:
    TransformerLatch& latch() { return _latch; }

    // Encoder thread. Without a listener the frame is not passed on.
    void Transform(qvxmedialib::ITransformableFrame* frame) override;
    void SetTransformedFrameListener(qvxmedialib::ITransformedFrameListener* listener) override;

private:
    TransformerLatch _latch;
    // Lock order: _listenerMutex before the latch's.
    std::mutex _listenerMutex;
    qvxmedialib::ITransformedFrameListener* _listener = nullptr;
    std::vector<std::uint8_t> _buffer; // the frame with its trailer; reused, encoder thread only
};

} // namespace rc
