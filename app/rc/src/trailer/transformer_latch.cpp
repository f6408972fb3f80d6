#include "rc/trailer/transformer_latch.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

namespace rc {

TransformerLatch::TransformerLatch() : _logger("TransformerLatch") {}

void TransformerLatch::latchIn(boost::json::object const& event)
{
    std::string const item = boost::json::serialize(event);
    if (item.size() + 2 > kMaxBatchBytes) {
        _logger.warning("Input event of {} bytes dropped: a frame carries at most {} bytes of events", item.size(),
                        kMaxBatchBytes);
        return;
    }
    bool reportOverflow = false;
    {
        std::lock_guard accumulation(_accumulationMutex);
        // Built on the current batch first, so the encoder thread waits only
        // for the hand-over below.
        bool dropped = append(item);
        {
            std::lock_guard out(_outMutex);
            if (_handedOut) {
                // A frame took the batch: this event starts the next one.
                _handedOut = false;
                startBatch(item);
                dropped = false;
            }
            _out = _accumulated;
        }
        if (dropped && !_overflowReported) {
            _overflowReported = true;
            reportOverflow = true;
        }
    }
    if (reportOverflow)
        _logger.warning("Input events for the next frame exceed {} bytes: the oldest are dropped", kMaxBatchBytes);
}

void TransformerLatch::startBatch(std::string const& item)
{
    _accumulated = "[" + item + "]";
    _eventLengths.assign(1, item.size());
    _overflowReported = false;
}

bool TransformerLatch::append(std::string const& item)
{
    if (_accumulated.empty()) {
        startBatch(item);
        return false;
    }
    _accumulated.back() = ',';
    _accumulated += item;
    _accumulated += ']';
    _eventLengths.push_back(item.size());

    // The newest object alone always fits (latchIn checked), so this stops
    // before the batch is empty.
    bool dropped = false;
    while (_accumulated.size() > kMaxBatchBytes) {
        _accumulated.erase(1, _eventLengths.front() + 1); // the oldest object and its comma
        _eventLengths.pop_front();
        dropped = true;
    }
    return dropped;
}

std::optional<std::string> TransformerLatch::latchOut()
{
    std::lock_guard out(_outMutex);
    if (_handedOut)
        return std::nullopt;
    _handedOut = true;
    return _out;
}

} // namespace rc
