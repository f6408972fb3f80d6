// The reference for the transport benchmark: the same text, length first,
// over an AF_UNIX socketpair to a forked process that reads it whole and
// writes it back, with nothing but read() and write().

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "echo_payload.h"

namespace {

bool readAll(int fd, char* into, std::size_t size)
{
    while (size > 0) {
        ssize_t const got = ::read(fd, into, size);
        if (got <= 0)
            return false;
        into += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool writeAll(int fd, char const* from, std::size_t size)
{
    while (size > 0) {
        ssize_t const put = ::write(fd, from, size);
        if (put <= 0)
            return false;
        from += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// The forked echo. Its memory is taken before the fork: after it, only
// read() and write() are safe in a process that had threads.
[[noreturn]] void echo(int fd, std::vector<char>& buffer)
{
    for (;;) {
        std::uint32_t size = 0;
        if (!readAll(fd, reinterpret_cast<char*>(&size), sizeof size) || size > buffer.size() ||
            !readAll(fd, buffer.data(), size) || !writeAll(fd, reinterpret_cast<char*>(&size), sizeof size) ||
            !writeAll(fd, buffer.data(), size))
            ::_exit(0);
    }
}

void TransportRaw(benchmark::State& state, std::size_t bytes)
{
    std::string const json = transportbench::jsonOfSize(bytes);
    std::vector<char> buffer(json.size());
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("no socketpair");
        return;
    }
    // The send buffer the transport asks for (ipcqt::enlargeSendBuffer).
    for (int fd : fds) {
        int size = 4 * 1024 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    pid_t const child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        echo(fds[1], buffer);
    }
    ::close(fds[1]);

    std::string message(sizeof(std::uint32_t), '\0');
    auto const size = static_cast<std::uint32_t>(json.size());
    std::memcpy(message.data(), &size, sizeof size);
    message += json;
    std::string reply(message.size(), '\0');

    auto const cpuBefore = bench::processCpu() + bench::processCpu(child);
    auto const start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!writeAll(fds[0], message.data(), message.size()) || !readAll(fds[0], reply.data(), reply.size())) {
            state.SkipWithError("the echo went away");
            break;
        }
    }
    auto const wall = std::chrono::steady_clock::now() - start;
    auto const cpu = bench::processCpu() + bench::processCpu(child) - cpuBefore;
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    if (reply != message)
        state.SkipWithError("the echo differs");
    auto const rounds = static_cast<double>(state.iterations());
    bench::report(state, "round_trip_us", bench::toMicroseconds(wall) / rounds);
    bench::report(state, "cpu_us", bench::toMicroseconds(cpu) / rounds);
}

} // namespace

BENCHMARK_CAPTURE(TransportRaw, 100B, 100)->Name("Transport/100B/raw")->UseRealTime();
BENCHMARK_CAPTURE(TransportRaw, 1MB, 1 << 20)->Name("Transport/1MB/raw")->UseRealTime();
