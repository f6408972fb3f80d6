#pragma once
// The platform's UDP socket (qtplatform/iudp_socket.h): a Qt datagram socket
// on the Qt thread, bound by the system at the first send, never through a
// proxy. It is not a Qt
// object itself; its Qt socket is deleted on the Qt thread, behind the
// datagrams already posted. Logged to the Qt category "UdpSocket".

#include <memory>

#include "qtplatform/iudp_socket.h"

class QThread;
class QUdpSocket;

class UdpSocket final : public IUdpSocket {
public:
    explicit UdpSocket(QThread* qtThread);

    void writeDatagram(std::span<const std::uint8_t> data, std::string const& host, std::uint16_t port) override;

private:
    struct DeferredDelete {
        void operator()(QUdpSocket* socket) const;
    };

    std::unique_ptr<QUdpSocket, DeferredDelete> socket_;
};
