/*
 * Turns one message into an error event and posts it to the monitoring service as JSON. sendLog
 * calls formatMessage, and it posts with sendRequest only when the body is not empty.
 * formatMessage fills a JsonLogEvent and wraps it in JsonRecords under a "Records" key. It then
 * serializes the whole request with the persistence archive. Identifiers fixed at construction
 * come from members; the session and company ids are read from params again for each message.
 */
#include "log-transport/direct_log_sender.h"

#include <utility>
#include <vector>

#include <pthread.h>

#include "common/logging/ilogger.h"
#include "common/logging/json_log_event.h"
#include "common/logging/log_utils.h"
#include "common/logging/sensitive_filter.h"
#include "service-runtime/params/iparams.h"
#include "persistence/json_persistence.h"
#include "qtplatform/iqt_platform.h"

namespace common {

// One upload of log events, as the ingestion service reads it.
struct JsonRecords {
    std::vector<JsonLogEvent> events;
    std::string component;
    std::string computerId;
    std::string installationId;
    std::string sessionId;
    std::string platform;
    std::string companyId;

    template <class Archive>
    void Persist(Archive& archive)
    {
        // Each member is named for its JSON key, and the chain hands them to the archive in this
        // order.
        archive & persistence::member("installationId", installationId) & persistence::member("component", component)
            & persistence::member("computerId", computerId) & persistence::member("sessionId", sessionId)
            & persistence::member("events", events) & persistence::member("platform", platform)
            & persistence::member("companyId", companyId);
    }
};

namespace {

// Added after a '/' to the monitoring URL, so a URL that ends in '/' gives a double slash.
constexpr char RequestSendEvents[] = "api/sendEventsV2";

struct SendEventRequest {
    JsonRecords records;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("Records", records);
    }
};

// The calling thread's handle in hexadecimal ("0x7f...").
std::string currentThreadHandle()
{
    // Converts the pthread_self() value to a pointer and writes it in hexadecimal with LogUtils.
    return LogUtils::pointerToHex(reinterpret_cast<void const*>(::pthread_self()));
}

} // namespace

// Uses the system clock; the second constructor lets a caller choose the clock for the time
// stamps.
DirectLogSender::DirectLogSender(IQtNetworkPlugin* network, IParams& params)
    : DirectLogSender(network, params, [] { return std::chrono::system_clock::now(); })
{
}

// Read once here, with empty strings for missing keys; later changes to these params are not seen.
DirectLogSender::DirectLogSender(IQtNetworkPlugin* network, IParams& params, Clock clock)
    : logger_(ILogger::create("DirectFoundationLogSender")),
      network_(network),
      params_(params),
      apiKey_(params.getValue("MonitoringApiKey", "")),
      monitoringUrl_(params.getValue("MonitoringUrl", "")),
      hostId_(params.getValue("HostId", "")),
      installationId_(params.getValue("InstallationId", "")),
      sessionType_(params.getValue("SessionType", "")),
      clock_(std::move(clock))
{
}

DirectLogSender::~DirectLogSender() = default;

void DirectLogSender::sendLog(std::string const& message)
{
    // An empty body means serialization failed and has already been logged, so nothing is posted.
    const auto body = formatMessage(message);
    if (!body.empty())
        sendRequest(body);
}

std::string DirectLogSender::formatMessage(std::string const& message) const
{
    // One reading of the clock, in whole milliseconds, for both time stamps.
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(clock_());

    JsonLogEvent event;
    // Both stamps come from the same reading; the second argument chooses UTC, and "Z" is added to
    // each.
    event.time = formatLogEventTime(now, false) + "Z";
    event.utcTime = formatLogEventTime(now, true) + "Z";
    event.processId = "0";
    event.threadId = currentThreadHandle();
    event.level = "error";
    event.app = "Service";
    event.facility = "FoundationLog";
    event.message = message;
    // Filters the event's copy; the caller's message is left as it was.
    util::filterSensitiveMessage(event.message);
    // Read once per message; the event and the records share this one value.
    event.sessionId = params_.getValue("SessionId", "");

    SendEventRequest request;
    request.records.installationId = installationId_;
    request.records.component = sessionType_;
    request.records.computerId = hostId_;
    request.records.sessionId = event.sessionId;
    request.records.events.push_back(std::move(event));
    request.records.platform = "mac";
    request.records.companyId = params_.getValue("CompanyId", "");

    std::string body;
    // On failure the error is logged and an empty body is returned, which makes sendLog skip the
    // post.
    if (!persistence::json_serialize(request, body)) {
        logger_->error("Could not convert foundation message");
        return {};
    }
    return body;
}

void DirectLogSender::sendRequest(std::string const& body)
{
    // Without a URL no query is created and nothing is sent.
    if (monitoringUrl_.empty()) {
        logger_->error("MonitoringUrl is empty");
        return;
    }
    auto query = network_->createQuery();
    query->setOperation(IHttpQuery::POST);
    query->setContentType("application/json");
    query->setBody(body);
    // The key goes only into this header; it is never logged.
    query->setRawHeader("Authorization", "API-KEY " + apiKey_);
    query->setUrl(monitoringUrl_ + "/" + RequestSendEvents);
    // Only a refusal by the allow-list arrives here: it is reported inside
    // execute(), and the query is released right after.
    query->setErrorHandler([logger = logger_.get()](IHttpQuery::Error error) {
        logger->error("Event sending request has been denied with the following status code: %u",
                      static_cast<unsigned>(error));
    });
    // No response handler is set, so whatever the service answers is ignored.
    query->execute();
}

} // namespace common
