#pragma once
// The input events waiting for the next encoded frame.
//
// The main thread latches in the JSON object of each technician event; the
// media library's encoder thread takes the batch out for the frame it is
// sending. Each batch is handed out once: after latchOut the next latchIn
// starts a new one, and latchOut gives nothing until then.
//
// A batch is the compact JSON array of its objects in arrival order. It holds
// at most kMaxBatchBytes of JSON: when an event would make it longer, the
// oldest events are dropped whole (one warning per batch), so the batch stays
// a valid array; an event that alone is too long is dropped.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include <boost/json/fwd.hpp>

#include "common/logging/ilogger.h"

namespace rc {

class TransformerLatch {
public:
    static constexpr std::size_t kMaxBatchBytes = 64 * 1024;

    TransformerLatch();

    // Main thread.
    void latchIn(boost::json::object const& event);
    // Encoder thread: the batch not yet handed out, if any.
    std::optional<std::string> latchOut();

private:
    // Both need _accumulationMutex. `item` is one object's JSON.
    // Makes the batch the array of `item` alone.
    void startBatch(std::string const& item);
    // Adds `item` to the batch, dropping the oldest objects while it is too
    // long; true when some were dropped.
    bool append(std::string const& item);

    common::FmtLogger _logger;
    // Lock order: _accumulationMutex before _outMutex.
    std::mutex _accumulationMutex;
    std::string _accumulated;             // the batch being built
    std::deque<std::size_t> _eventLengths; // of the objects in _accumulated, oldest first
    bool _overflowReported = false;       // the batch has dropped events and said so
    std::mutex _outMutex;
    std::string _out;       // the batch to hand out
    bool _handedOut = true; // _out was handed out (or there never was one)
};

} // namespace rc
