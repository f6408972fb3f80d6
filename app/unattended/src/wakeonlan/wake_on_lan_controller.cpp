/*
 * Wakes machines by sending each valid MAC's magic packet as UDP datagrams to every configured
 * host on every configured port. Addresses that cannot be parsed are logged and skipped, so one
 * bad entry does not stop the rest.
 */
#include "unattended/wakeonlan/wake_on_lan_controller.h"

#include "qtplatform/iqt_platform.h"
#include "unattended/wakeonlan/magic_packet.h"

namespace corvale::unattended {

WakeOnLanController::WakeOnLanController(IQtNetworkPlugin& plugin, WakeOnLanDestinations destinations)
    : plugin_(plugin), destinations_(std::move(destinations))
{
}

void WakeOnLanController::sendMagicPacket(std::vector<std::string> const& macs)
{
    // One socket serves every datagram of the call.
    const auto socket = plugin_.createUdpSocket();
    for (auto const& mac : macs) {
        const auto packet = common::util::createMagicPacket(mac);
        if (!packet) {
            logger_.error("Cannot create magic packet for MAC address: {}, error: {} ", mac,
                          common::fmt_ec{packet.error()});
            continue;
        }
        if (packet->empty()) {
            logger_.error("Cannot create magic packet; cannot be sent to MAC address: {}", mac);
            continue;
        }
        // Every host gets the packet on every port: two hosts and three ports give six datagrams
        // per address.
        for (auto const& host : destinations_.hosts) {
            for (const auto port : destinations_.ports) {
                logger_.debug("Sending magic packet to MAC address: {}, IP: {}, port: {}", mac, host, port);
                socket->writeDatagram(*packet, host, port);
            }
        }
    }
}

} // namespace corvale::unattended
