#pragma once
// The log-ingestion service's upload endpoint, as the logger process and the
// direct log sender call it:
//   POST <base>/api/sendEventsV2   {"Records": {<record members>, "events": [...]}}
// It keeps every upload, read apart, and answers each as scripted: 200 with
// an empty JSON object unless told otherwise (a status, a hang, a connection
// cut off mid-body: any backend::Reply).
//
//   backend::Server server({.tls = pki->server});
//   backend::LogIngestion ingestion(server);
//   server.start();
//   ... the client uploads to server.tlsUrl() ...
//   auto upload = ingestion.uploads().waitFor(backend::LogIngestion::hasMessage("hello"));

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "backend/message.h"
#include "backend/recording.h"

namespace backend {

class Server;

class LogIngestion {
public:
    static constexpr char kPath[] = "/api/sendEventsV2";

    // One upload as it arrived, and what its body says.
    struct Upload {
        Request request{};
        bool wellFormed = false; // the body is {"Records": {...}} with an "events" array
        // The record's members that are strings.
        std::map<std::string, std::string> record{};
        // Each event's members that are strings.
        std::vector<std::map<std::string, std::string>> events{};

        // The "message" of every event, in order.
        std::vector<std::string> messages() const;
    };

    // Routes `prefix` + kPath of `server` here.
    explicit LogIngestion(Server& server, std::string const& prefix = "");
    LogIngestion(LogIngestion const&) = delete;
    LogIngestion& operator=(LogIngestion const&) = delete;

    // The answer to every upload from now on.
    void answer(Reply reply);

    Recording<Upload>& uploads() { return uploads_; }
    Recording<Upload> const& uploads() const { return uploads_; }
    // Every event of every upload so far, in arrival order.
    std::vector<std::map<std::string, std::string>> events() const;

    // Matches for uploads().waitFor().
    static std::function<bool(Upload const&)> hasMessage(std::string message);
    static std::function<bool(Upload const&)> hasEventCount(std::size_t count);

private:
    mutable std::mutex mutex_;
    Reply answer_;
    Recording<Upload> uploads_;
};

} // namespace backend
