/*
 * Turns console input messages into JSON event objects and latches them into the TransformerLatch
 * when event playback is enabled or the caller forces it. Parameters are read on every message, so
 * changes apply to the next one. Trace logging is throttled by the task clock through logDue.
 */
#include "rc/trailer/data_channel_message_latcher.h"

#include <exception>

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include "rc/trailer/event_json.h"
#include "rc/trailer/transformer_latch.h"
#include "service-runtime/params/iparams.h"

namespace rc {

DataChannelMessageLatcher::DataChannelMessageLatcher(common::IParams& params, TransformerLatch& latch,
                                                     std::shared_ptr<common::ITaskClock> clock)
    : _params(params), _latch(latch), _clock(std::move(clock)), _logger(common::ILogger::create("RcApplication"))
{
}

bool DataChannelMessageLatcher::logDue()
{
    auto const now = _clock->now();
    // The first call only starts the clock, so nothing is logged for the very first message.
    if (!_clockStarted) {
        _clockStarted = true;
        _lastLog = now;
        return false;
    }
    // At most one log per kLogInterval; a gap exactly equal to the interval does not count.
    if (now - _lastLog <= kLogInterval)
        return false;
    _lastLog = now;
    return true;
}

void DataChannelMessageLatcher::dataChannelMessageToLatch(
    KinloProtocol::Channels::ConsoleToApplet::Message const* message, bool force, IKeyboardShortcuts* shortcuts)
{
    if (!_params.tryGetValueAs<bool>("EventPlaybackEnabled").value_or(false) && !force) {
        // The disabled state is logged once per disabled run, and clearing the flag below makes
        // the next disabled run log again.
        if (!_disabledLogged) {
            _disabledLogged = true;
            _logger->trace("InsStreams: RCApplication::onDataChannelMessage(.. userInput, EVENT_PLAYBACK_ENABLED == "
                           "false ..)");
        }
        return;
    }
    _disabledLogged = false;

    bool const due = logDue();
    if (due)
        _logger->trace("InsStreams: RCApplication::onDataChannelMessage(.. userInput, EVENT_PLAYBACK_ENABLED == true)");
    bool const filterMouseMoves = _params.tryGetValueAs<bool>("EventPlaybackFilterMousemoves").value_or(true);
    bool const maskKeys = _params.tryGetValueAs<bool>("EventPlaybackMaskKeys").value_or(true);
    // A std::exception thrown while converting or latching is caught here and logged only on due
    // calls, so it does not leave the handler.
    try {
        auto status = MessageObjectSerializedStatus::Unset;
        auto const objects = messageObjectToJson(message, shortcuts, filterMouseMoves, maskKeys, status);
        if (!objects.empty()) {
            for (auto const& object : objects)
                _latch.latchIn(object.as_object());
            if (due)
                _logger->trace("InsStreams: RCApplication::onDataChannelMessage(.) jsonStr=%s",
                               boost::json::serialize(objects).c_str());
        } else if (status != MessageObjectSerializedStatus::Serialized && due) {
            _logger->debug("InsStreams: Did not serialize event object, status=%d", static_cast<int>(status));
        }
    } catch (std::exception const& e) {
        if (due)
            _logger->debug("InsStreams: Exception while parsing event object: %s", e.what());
    }
}

} // namespace rc
