/*
 * Builds on the sockets fixture so each test gets a fresh platform WebSocket with two recorders.
 * SetUp swaps the socket's metrics collector for one that feeds a shared RecordedMetrics, and
 * watch hooks every handler so that each callback becomes one text line in events. Tests drive the
 * scheduler through openAndWait, runUntilEvent and runUntil, then assert on those lines and on the
 * records picked out by tag. Records arrive on the Qt thread while the test reads them on the main
 * thread, so RecordedMetrics locks; events is only touched on the main thread, which each recorded
 * line checks.
 */
#pragma once
// A WebSocket of the platform with every handler recording what reached the
// owner, and a metrics collector recording its records.

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/server.h"
#include "common/metrics/metrics_collector.h"
#include "qtplatform/host_validator.h"
#include "sockets_fixture.h"

// Records what a WebSocket hands its collector (from the Qt thread).
class RecordedMetrics {
public:
    // The WebSocket takes this collector over by unique_ptr, while the test keeps the same
    // RecordedMetrics through the shared pointer, so both sides see one list.
    class Collector final : public common::metrics::IMetricsCollector {
    public:
        explicit Collector(std::shared_ptr<RecordedMetrics> target) : target_(std::move(target)) {}
        // Error records go into the same list as ordinary ones, so a test finds them by tag alike;
        // flush has nothing to push anywhere.
        void addRecord(common::metrics::Record&& record) override { target_->add(std::move(record)); }
        void addErrorRecord(common::metrics::Record&& record) override { target_->add(std::move(record)); }
        void flush() override {}

    private:
        std::shared_ptr<RecordedMetrics> target_;
    };

    // Takes the record by value so both collector methods can move into it; the lock is needed
    // because the Qt thread adds while the test thread reads.
    void add(common::metrics::Record record)
    {
        std::lock_guard lock(mutex_);
        records_.push_back(std::move(record));
    }

    // Returns a copy taken under the lock, in arrival order, so the caller can index and iterate
    // without holding the mutex.
    std::vector<common::metrics::Record> withTag(std::string const& tag) const
    {
        std::lock_guard lock(mutex_);
        std::vector<common::metrics::Record> found;
        std::copy_if(records_.begin(), records_.end(), std::back_inserter(found),
                     [&](auto const& record) { return record.tag == tag; });
        return found;
    }

    static std::string text(common::metrics::Record const& record, std::string const& key)
    {
        auto const found = record.values.find(key);
        // A missing key gives "<absent>", which no test compares against, so it cannot pass for an
        // empty value, e.g. when a test checks that errorstring is not empty.
        return found == record.values.end() ? "<absent>" : common::metrics::valueToText(found->second);
    }

private:
    mutable std::mutex mutex_;
    std::vector<common::metrics::Record> records_;
};

class WebSocketTest : public SocketsTest {
protected:
    // What the connected handler last passed; a direct connection leaves the proxy fields empty
    // and the port 0.
    struct Connected {
        std::string proxyHost;
        std::uint16_t proxyPort = 0;
        std::wstring proxyUser;
        std::wstring proxyPassword;
        std::string localAddress;
    };

    void SetUp() override
    {
        webSocket = platform->createWebSocket();
        metrics = std::make_shared<RecordedMetrics>();
        webSocket->overrideMetricsCollector(std::make_unique<RecordedMetrics::Collector>(metrics));
        watch(*webSocket);
    }

    // The allow-list is process-wide, so a test that narrows it would otherwise refuse hosts in
    // every later test.
    void TearDown() override { HostValidator::instance().setAllowedHostPatterns({}); }

    // Every handler appends a line to `events`, on the owner's (this) thread.
    void watch(IWebSocket& socket)
    {
        auto record = [this](std::string line) {
            // The streamed line names the event that reached the owner on a wrong thread.
            EXPECT_EQ(std::this_thread::get_id(), mainThread) << line;
            events.push_back(std::move(line));
        };
        // Each handler copies record, whose only capture is this, so the handlers stay usable
        // after watch returns, for as long as the fixture lives.
        socket.setConnectedHandler([this, record](std::string const& host, std::uint16_t port, std::wstring const& user,
                                                  std::wstring const& password, std::string const& local) {
            connected = Connected{host, port, user, password, local};
            record("connected");
        });
        socket.setDisconnectedHandler(
            [record](IWebSocket::Error error) { record("disconnected " + IWebSocket::errorToString(error)); });
        socket.setErrorHandler([record](IWebSocket::Error error) { record("error " + IWebSocket::errorToString(error)); });
        socket.setTextMessageReceivedHandler([record](std::string const& text) { record("text " + text); });
        socket.setBinaryMessageReceivedHandler([record](std::vector<std::uint8_t> const& bytes) {
            record("binary " + std::string(bytes.begin(), bytes.end()));
        });
        socket.setPongHandler([record](std::uint64_t, std::vector<std::uint8_t> const& payload) {
            record("pong " + std::string(payload.begin(), payload.end()));
        });
        socket.setSslErrorHandler([record](std::vector<SslError::ErrorCode> const& codes) {
            // One line holds all the codes of a single report, as "ssl" followed by each code
            // number in the order given.
            std::string line = "ssl";
            for (auto code : codes)
                line += " " + std::to_string(code);
            record(line);
        });
        socket.setProxyAuthenticationRequiredHandler([record](std::string const& host, std::uint16_t port) {
            record("proxy authentication " + host + ":" + std::to_string(port));
        });
        socket.setPeerStatementHandler([record](IWebSocket::PeerStatement const& statement) {
            record("statement refused " + std::to_string(statement.refusedStatus) + " close " +
                   std::to_string(statement.closeCode) + (statement.verified ? " verified" : " unverified"));
        });
    }

    bool has(std::string const& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }

    // False when the time runs out first, so callers can ASSERT on it.
    bool runUntilEvent(std::string const& event, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return runUntil([&] { return has(event); }, timeout);
    }

    // The events that begin with `prefix`.
    std::vector<std::string> eventsStartingWith(std::string const& prefix) const
    {
        std::vector<std::string> found;
        std::copy_if(events.begin(), events.end(), std::back_inserter(found),
                     [&](std::string const& event) { return event.starts_with(prefix); });
        return found;
    }

    // Opens `url` and runs until connected or disconnected.
    bool openAndWait(std::string const& url)
    {
        webSocket->open(url);
        // open only starts the attempt; this stops at the first connected line or at any
        // disconnected line, and a time-out also ends in false.
        runUntil([&] { return has("connected") || !eventsStartingWith("disconnected").empty(); });
        return has("connected");
    }

    // Taken when gtest constructs the fixture, on the thread that then runs the test and the
    // scheduler's tasks.
    std::thread::id const mainThread = std::this_thread::get_id();
    std::vector<std::string> events;
    std::optional<Connected> connected;
    std::shared_ptr<RecordedMetrics> metrics;
    IWebSocket::Ptr webSocket;
};
