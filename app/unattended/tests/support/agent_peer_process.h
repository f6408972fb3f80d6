#pragma once
// A peer of the agent's interprocess server in a process of its own, run as
// a user the test names: it connects under a role's name, as a peer process
// does, sends one message and tells by its exit code whether the agent
// answered or closed the connection. Starting a process of another user
// needs root.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "fixtures/run_tasks.h"
#include "fixtures/unix_socket.h"
#include "interprocess/iipc_controller.h"

namespace agenttest {

// What the peer saw, as its exit code.
enum PeerOutcome : int {
    Closed = 10,   // the agent closed the connection
    Answered = 20, // the agent sent something
    TimedOut = 30,
    Failed = 40,
};

// A process of `user` that connects to the agent's server "Unattended" of
// `installation` as `role`, sends `message` (if any) and waits for the agent.
// The agent's tasks run on `scheduler` meanwhile. The outcome, or nothing
// when the process did not end in time (it is then killed).
template <class Scheduler>
std::optional<int> runPeerProcess(Scheduler& scheduler, std::string const& installation, uid_t user,
                                  std::string const& role, std::string const& message = {})
{
    using namespace std::chrono_literals;
    const sockaddr_un address = fixtures::unixAddress(interprocess::getSocketString("Unattended", installation));
    const std::string bytes = fixtures::textFrame(role) + (message.empty() ? "" : fixtures::textFrame(message));
    const pid_t child = ::fork();
    if (child == 0) {
        if (user != 0 && ::setuid(user) != 0)
            ::_exit(Failed);
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(descriptor, reinterpret_cast<sockaddr const*>(&address), sizeof(address)) != 0)
            ::_exit(Failed);
        // A refused peer may find the connection closed before it sends.
        ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        pollfd wanted{descriptor, POLLIN, 0};
        if (::poll(&wanted, 1, 15000) != 1)
            ::_exit(TimedOut);
        char byte;
        ::_exit(::recv(descriptor, &byte, 1, 0) > 0 ? Answered : Closed);
    }
    int status = 0;
    bool ended = false;
    fixtures::runTasksUntil(
        scheduler, [&] { return ended = ended || ::waitpid(child, &status, WNOHANG) == child; }, 30s);
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return std::nullopt;
    }
    return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

} // namespace agenttest
