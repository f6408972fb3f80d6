#pragma once
// The agent's side of a network checker under test: what its interprocess
// server hears, and its log socket.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/server.h"
#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"
#include "fixtures/unix_socket.h"
#include "interprocess/iipc_controller.h"

namespace checkertest {

// The local backend answering the checker's two probes ("zscaler" not
// active, "lodebin" healthy), its addresses set for the checker to find.
// The Zscaler page answers late, which fixes the order of the results.
class ProbedBackend {
public:
    ProbedBackend()
    {
        using namespace std::chrono_literals;
        auto page = backend::Reply::text(200, "The request received from you didn't come from a Zscaler IP therefore "
                                              "you are not going through the Zscaler proxy service.");
        page.delay = 300ms;
        server.route("GET", "/zscaler/", page);
        server.route("GET", "/production/api/live", backend::Reply::json(200, R"({"reasonPhrase":"OK"})"));
        started = server.start();
        addresses_.emplace_back("HELMORA_NETWORK_CHECK_ZSCALER_URL", server.url("/zscaler/"));
        addresses_.emplace_back("HELMORA_NETWORK_CHECK_MONITORING_URL_PRODUCTION", server.url("/production"));
        addresses_.emplace_back("HELMORA_NETWORK_CHECK_MONITORING_URL_DEVELOPMENT", server.url("/development"));
    }

    backend::Server server;
    bool started = false;

private:
    std::list<fixtures::ScopedEnv> addresses_;
};

// The lines of the log file of a checker whose bundle is in "Example" under
// the system root `root`.
inline std::vector<std::string> checkerLogLines(std::filesystem::path const& root)
{
    std::vector<std::string> lines;
    std::istringstream text(fixtures::readFile(root / "Example/appdata/HelmoraNetworkChecker.log"));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}
inline std::size_t checkerLogCount(std::filesystem::path const& root, std::string const& part)
{
    const auto lines = checkerLogLines(root);
    return std::count_if(lines.begin(), lines.end(), [&](auto const& line) { return line.find(part) != line.npos; });
}

// The agent's side of the interprocess connection, as "connected <peer>",
// "disconnected <peer>" and "message <role> <text>".
class AgentRecorder : public interprocess::IIpcControllerClient {
public:
    void onIpcServerListening(std::string const&) override { listening = true; }
    void onIpcClientConnected(std::string const& peer) override { events.push_back("connected " + peer); }
    void onIpcClientDisconnected(std::string const& peer) override { events.push_back("disconnected " + peer); }
    void onIpcClientMessageReceived(common::ApplicationType const& from, std::string const& json) override
    {
        events.push_back("message " + std::to_string(static_cast<int>(from)) + " " + json);
    }

    std::size_t messages() const
    {
        return std::count_if(events.begin(), events.end(), [](auto const& e) { return e.starts_with("message "); });
    }
    std::size_t count(std::string const& event) const { return std::count(events.begin(), events.end(), event); }
    bool has(std::string const& event) const { return count(event) > 0; }

    bool listening = false;
    std::vector<std::string> events;
};

// The agent's log socket: takes the first connection and collects the texts
// of its frames (JSON log events) on a thread of its own.
class LogSocketListener {
public:
    explicit LogSocketListener(std::filesystem::path const& path) : socket_(fixtures::UnixSocket::listenAt(path))
    {
        thread_ = std::thread([this] { collect(); });
    }
    ~LogSocketListener()
    {
        stop_ = true;
        thread_.join();
    }

    bool valid() const { return socket_.valid(); }

    std::vector<std::string> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool eventually(std::function<bool(std::string const&)> const& match) const
    {
        return fixtures::eventually([&] {
            auto const all = events();
            return std::any_of(all.begin(), all.end(), match);
        });
    }

private:
    void collect()
    {
        using namespace std::chrono_literals;
        fixtures::UnixSocket connection;
        while (!stop_ && !connection.valid())
            connection = socket_.accept(200ms);
        std::string bytes;
        while (!stop_) {
            bytes += connection.read(65536, 200ms);
            // A frame: a 32-bit big-endian byte count, then UTF-16 big-endian text.
            while (bytes.size() >= 4) {
                const auto count = (std::uint32_t(std::uint8_t(bytes[0])) << 24) |
                                   (std::uint32_t(std::uint8_t(bytes[1])) << 16) |
                                   (std::uint32_t(std::uint8_t(bytes[2])) << 8) | std::uint32_t(std::uint8_t(bytes[3]));
                if (bytes.size() < 4 + count)
                    break;
                std::string text;
                for (std::size_t i = 4; i + 1 < 4 + count; i += 2)
                    text += bytes[i + 1]; // the events here are ASCII
                bytes.erase(0, 4 + count);
                std::lock_guard lock(mutex_);
                events_.push_back(std::move(text));
            }
        }
    }

    fixtures::UnixSocket socket_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::thread thread_;
};

} // namespace checkertest
