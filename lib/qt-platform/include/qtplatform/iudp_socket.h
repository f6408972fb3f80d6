#pragma once
// Sends single UDP datagrams, fire and forget.

#include <cstdint>
#include <span>
#include <string>

class IUdpSocket {
public:
    virtual ~IUdpSocket() = default;

    // Any thread; returns at once. `host` is a numeric IPv4 or IPv6 address
    // (no name lookup); anything else is logged and not sent. Datagrams go
    // out on the Qt thread in the order written, also those written just
    // before the socket is released; a failed send is logged, never reported.
    virtual void writeDatagram(std::span<const std::uint8_t> data, std::string const& host, std::uint16_t port) = 0;
};
