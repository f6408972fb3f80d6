#pragma once
// The technician's console as far as the data channel's keep-alive goes: on
// a thread of its own it answers every ping that reaches the peer with a
// pong, as a console does, so that the process under test runs at the pace
// of a reliable data channel (an unanswered ping is sent again every half
// second). Other texts the peer receives are dropped.

#include <atomic>
#include <thread>

namespace peer {

class TechnicianPeer;

class ConsoleKeepAlive {
public:
    explicit ConsoleKeepAlive(TechnicianPeer& peer);
    ~ConsoleKeepAlive();
    ConsoleKeepAlive(ConsoleKeepAlive const&) = delete;
    ConsoleKeepAlive& operator=(ConsoleKeepAlive const&) = delete;

private:
    void run();

    TechnicianPeer& peer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace peer
