/*
 * Answers the library's pings on a peer's data channel: a thread started at construction takes
 * each text the peer receives and, when it equals the ping text, sends a Pong back. Any other text
 * is taken off the peer's queue and dropped.
 */
#include "peer/console_keep_alive.h"

#include <chrono>
#include <string>

#include "peer/technician_peer.h"
#include "protocol/data_channel.h"
#include "protocol/flatbuffers_io.h"
#include "protocol/schema/data_channel_generated.h"
#include "protocol/wire.h"

namespace peer {

namespace {

std::string pongText()
{
    namespace ConsoleToApplet = KinloProtocol::Channels::ConsoleToApplet;
    auto builder = protocol::makeBuilder();
    const auto empty = flatbuffers::Offset<void>(builder.EndTable(builder.StartTable()));
    return protocol::toDataChannelText(
        protocol::finish(builder, ConsoleToApplet::CreateMessage(builder, ConsoleToApplet::Payload_Pong, empty)));
}

} // namespace

ConsoleKeepAlive::ConsoleKeepAlive(TechnicianPeer& peer) : peer_(peer), thread_([this] { run(); }) {}

ConsoleKeepAlive::~ConsoleKeepAlive()
{
    // The loop reads stop_ only between waits, so the join can take up to about 250 ms.
    stop_ = true;
    thread_.join();
}

void ConsoleKeepAlive::run()
{
    using namespace std::chrono_literals;
    const auto ping = protocol::pingText();
    const auto pong = pongText();
    while (!stop_)
        if (const auto text = peer_.waitForText(250ms); text && *text == ping)
            peer_.sendText(pong);
}

} // namespace peer
