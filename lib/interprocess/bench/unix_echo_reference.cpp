// The reference for the transport benchmark: the same text as it crosses the
// wire (UTF-16, twice its bytes), length first, over an AF_UNIX socketpair to
// a forked process that reads it whole and writes it back, with nothing but
// read() and write(). As on the project's side, the answer is read on a
// thread of its own and handed over to the thread that waits for it.

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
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
    std::vector<char> buffer(json.size() * 2);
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

    // The text as the wire carries it: UTF-16, big-endian (all of it ASCII here).
    std::string message(sizeof(std::uint32_t), '\0');
    auto const size = static_cast<std::uint32_t>(json.size() * 2);
    std::memcpy(message.data(), &size, sizeof size);
    for (char const c : json) {
        message += '\0';
        message += c;
    }
    std::string reply(message.size(), '\0');

    // The reader hands each answer to this thread.
    std::mutex mutex;
    std::condition_variable answered;
    std::size_t sent = 0, received = 0;
    bool broken = false;
    std::thread reader([&] {
        for (;;) {
            {
                std::unique_lock lock(mutex);
                answered.wait(lock, [&] { return sent > received || broken; });
                if (broken)
                    return;
            }
            bool const whole = readAll(fds[0], reply.data(), reply.size());
            {
                std::lock_guard lock(mutex);
                if (whole)
                    ++received;
                else
                    broken = true;
            }
            answered.notify_all();
            if (!whole)
                return;
        }
    });

    auto const cpuBefore = bench::processCpu() + bench::processCpu(child);
    auto const start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!writeAll(fds[0], message.data(), message.size())) {
            state.SkipWithError("the echo went away");
            break;
        }
        std::unique_lock lock(mutex);
        ++sent;
        answered.notify_all();
        answered.wait(lock, [&] { return received == sent || broken; });
        if (broken) {
            state.SkipWithError("the echo went away");
            break;
        }
    }
    auto const wall = std::chrono::steady_clock::now() - start;
    auto const cpu = bench::processCpu() + bench::processCpu(child) - cpuBefore;
    {
        std::lock_guard lock(mutex);
        broken = true;
    }
    answered.notify_all();
    ::shutdown(fds[0], SHUT_RDWR);
    reader.join();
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
