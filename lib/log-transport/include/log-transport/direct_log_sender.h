#pragma once
// Posts one error event straight to the log-ingestion service, past the
// logger process. The attended service hands it the failure reports that the
// logger process sends back on the log socket when it cannot deliver.
//
// The request: POST "<MonitoringUrl>/api/sendEventsV2", Content-Type
// "application/json", header "Authorization: API-KEY <MonitoringApiKey>",
// body
//   {"Records":{"installationId":..,"component":<SessionType>,"computerId":<HostId>,
//               "sessionId":..,"events":[<one JSON log event>],"platform":"mac",
//               "companyId":..}}
// The event is an "error" of app "Service", facility "FoundationLog",
// process id "0", time stamps "%Y-%m-%dT%H:%M:%S.mmmZ" (local time and UTC).
//
// Fire and forget: the response is not read and nothing is retried or kept.
// Only a refusal by the host allow-list is seen, and logged. The URL and the
// API key are read once, at construction; "SessionId" and "CompanyId" at
// every message. The API key never appears in the log.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class IQtNetworkPlugin;

namespace common {

class ILogger;
class IParams;

class DirectLogSender {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Both must outlive the sender.
    DirectLogSender(IQtNetworkPlugin* network, IParams& params);
    // With the clock the time stamps are read from.
    DirectLogSender(IQtNetworkPlugin* network, IParams& params, Clock clock);
    ~DirectLogSender();
    DirectLogSender(DirectLogSender const&) = delete;
    DirectLogSender& operator=(DirectLogSender const&) = delete;

    // Sends `message` (its sensitive values hidden) as one event.
    void sendLog(std::string const& message);
    // The request body for `message`; empty when it cannot be written.
    std::string formatMessage(std::string const& message) const;
    // Posts `body`; nothing is sent without a monitoring URL.
    void sendRequest(std::string const& body);

private:
    std::unique_ptr<ILogger> logger_;
    IQtNetworkPlugin* network_;
    IParams& params_;
    std::string apiKey_;
    std::string monitoringUrl_;
    std::string hostId_;
    std::string installationId_;
    std::string sessionType_;
    Clock clock_;
};

} // namespace common
