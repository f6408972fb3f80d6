#include "rc/trailer/frame_transformer.h"

#include <array>

namespace rc {
namespace {

constexpr std::array<std::uint8_t, 4> kTrailerMark = {'q', 'v', 'x', '!'};

} // namespace

void FrameTransformer::Transform(qvxmedialib::ITransformableFrame* frame)
{
    std::lock_guard lock(_listenerMutex);
    if (!_listener)
        return;
    if (auto batch = _latch.latchOut()) {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        frame->GetData(&data, &size);
        // A frame without bytes loses the batch and goes out as it is.
        if (data && size > 0) {
            auto const length = static_cast<std::uint32_t>(batch->size());
            _buffer.clear();
            _buffer.reserve(size + batch->size() + 8);
            _buffer.insert(_buffer.end(), data, data + size);
            _buffer.insert(_buffer.end(), batch->begin(), batch->end());
            for (int shift = 0; shift < 32; shift += 8)
                _buffer.push_back(static_cast<std::uint8_t>(length >> shift));
            _buffer.insert(_buffer.end(), kTrailerMark.begin(), kTrailerMark.end());
            frame->SetData(_buffer.data(), _buffer.size());
        }
    }
    _listener->OnTransformedFrame(frame);
}

void FrameTransformer::SetTransformedFrameListener(qvxmedialib::ITransformedFrameListener* listener)
{
    std::lock_guard lock(_listenerMutex);
    _listener = listener;
}

} // namespace rc
