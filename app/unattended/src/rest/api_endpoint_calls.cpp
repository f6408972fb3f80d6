/*
 * Builds the agent's REST calls, sends them through the network plugin and turns each reply into a
 * record or text handed to a callback. Each request method checks its input, builds the URL (plus
 * a logged URL with any PIN masked) and calls issue. issue owns every query in pendingQueries_
 * under an id until its finished handler runs. Error callbacks report failure with an empty
 * record, and reply callbacks parse the body through readRecord or the readers for region health
 * and vault entries. Vault requests retry transient errors through the task queue, and the
 * destructor stops that queue before releasing the pending queries.
 */
#include "unattended/rest/api_endpoint_calls.h"

#include <optional>
#include <utility>

#include <rapidjson/document.h>

#include "common/logging/ilogger.h"
#include "common/taskscheduler/itask_queue.h"
#include "common/util/encoding.h"
#include "jsontext/parse.h"
#include "persistence/json_persistence.h"
#include "qtplatform/iqt_platform.h"
#include "service-runtime/settings/build_settings.h"
#include "unattended/rest/api_replies.h"

namespace corvale::unattended {

// The platform names the agent sends; the attended application's own update
// call spells it in full.
constexpr char PlatformString[] = "mac";
constexpr char PlatformStringForSessionParameters[] = "mac";
constexpr char PlatformStringFullName[] = "Mac";

namespace {

constexpr char kArchitecture[] = "x64";
// How a PIN shows in a logged address.
constexpr char kMaskedPin[] = "$$$";
// The cooldown passed to warningWithCooldown when the external feature module update check fails.
constexpr std::chrono::hours kExternalModuleFailureCooldown{24};

std::string version()
{
    return std::string(common::util::programVersion());
}

// With base "B" and PIN "12" this gives
// "B/Unattended/api/v1/GetAppletDownloadParam?pincode=12&platform=mac"; an empty PIN drops the
// whole pincode pair.
std::string appletDownloadParamUrl(std::string const& baseUrl, std::string const& pinCode)
{
    return baseUrl + "/" + "Unattended/api/v1/GetAppletDownloadParam" + "?" +
           (pinCode.empty() ? "" : "pincode=" + pinCode + "&") + "platform=" + PlatformString;
}

std::string sessionParametersUrl(std::string const& backendUrl, std::string const& pinCode)
{
    // The PIN sits in the path, so callers pass it already encoded or masked.
    return backendUrl + "/" + "api/v1/Sessions/" + pinCode + "/applet-params?platform=" +
           PlatformStringForSessionParameters;
}

// No separator is added after baseUrl: base "B/" gives "B/mac-x64/latest.json", while base "B"
// would give "Bmac-x64/latest.json".
std::string moduleUpdateUrl(std::string const& baseUrl)
{
    return baseUrl + PlatformString + "-" + kArchitecture + "/" + "latest.json";
}

// The vault of the environment and region; none for an environment it does not know.
std::optional<std::string> vaultBaseUrl(std::string const& environment, std::string const& region)
{
    using common::util::VaultDeployment;
    // Region matters only for production: "eu" picks EuProduction and any other value picks
    // Production.
    if (environment == "prd")
        return common::util::vaultBaseUrl(region == "eu" ? VaultDeployment::EuProduction : VaultDeployment::Production);
    if (environment == "dev" || environment == "poc")
        return common::util::vaultBaseUrl(VaultDeployment::Development);
    if (environment == "stg")
        return common::util::vaultBaseUrl(VaultDeployment::Stage);
    return std::nullopt;
}

// Reads a reply into its record: good, or logged as a bad response and
// handed on as far as it was read.
template <class Record>
bool readRecord(std::string const& body, Record& record, common::ILogger& logger, char const* operation)
{
    if (persistence::json_deserialize(body, record))
        return true;
    // The whole body goes into the log line, so this helper suits replies that carry nothing
    // secret.
    logger.error("%s failed with bad response: '%s'", operation, body.c_str());
    return false;
}

} // namespace

ApiEndpointCalls::ApiEndpointCalls(IQtNetworkPlugin const& plugin, std::unique_ptr<common::ITaskQueue> queue,
                                   std::unique_ptr<common::ILogger> logger)
    : logger_(std::move(logger)), networkPlugin_(plugin), taskQueue_(std::move(queue))
{
}

ApiEndpointCalls::~ApiEndpointCalls()
{
    // A retry waiting would call into this object: it is dropped unrun.
    taskQueue_->finish(common::EMPTY_TASK, true);
    taskQueue_.reset();
    // Releasing a query detaches its handlers.
    pendingQueries_.clear();
}

// Each query gets the next id and is owned by pendingQueries_ until its finished handler erases
// it. A query already removed, whether by the destructor or by a vault error handler, delivers no
// reply. onReply reads the body from the query itself, which is erased right after the callback
// returns.
void ApiEndpointCalls::issue(Request const& request, std::function<void(IHttpQuery::Error)> onError,
                             std::function<void(IHttpQuery const&)> onReply)
{
    std::int32_t const id = nextRequestId_++;
    IHttpQuery::Ptr query = networkPlugin_.createQuery();
    query->setOperation(request.operation);
    query->setUrl(request.url);
    query->setLoggedUrl(request.loggedUrl);
    for (auto const& [name, value] : request.headers)
        query->setRawHeader(name, value);
    if (request.quietReplyErrors)
        query->disableReplyErrorLogs();
    query->setErrorHandler(std::move(onError));
    // Capturing this is bounded by the query's lifetime: the destructor clears pendingQueries_,
    // which detaches these handlers.
    query->setFinishedHandler([this, id, onReply = std::move(onReply)](bool ok) {
        auto const found = pendingQueries_.find(id);
        if (found == pendingQueries_.end())
            return;
        // A failure was answered by the error handler, which ran first.
        if (ok)
            onReply(*found->second);
        pendingQueries_.erase(found);
    });
    // The query is stored before execute, so a query that finished at once would still find its id
    // in the map.
    IHttpQuery& started = *query;
    pendingQueries_.emplace(id, std::move(query));
    started.execute();
}

// The sent URL carries the encoded PIN, and the logged one carries kMaskedPin in its place. Only
// an empty baseUrl makes this return false; then nothing is sent and the handler is never called.
bool ApiEndpointCalls::requestAppletDownloadParam(std::string const& baseUrl, std::string const& pinCode,
                                                  AppletDownloadParamHandler handler)
{
    if (baseUrl.empty()) {
        logger_->error("request url is empty");
        return false;
    }
    Request request{.url = appletDownloadParamUrl(baseUrl, common::util::encodeUrl(pinCode)),
                    .loggedUrl = appletDownloadParamUrl(baseUrl, pinCode.empty() ? "" : kMaskedPin)};
    issue(
        request,
        [this, loggedUrl = request.loggedUrl, handler](IHttpQuery::Error error) {
            logger_->error("Request failed with url %s. error: %s:", loggedUrl.c_str(), toString(error).c_str());
            // A failed request reaches the handler as false with a default record.
            handler(false, h7mcommands::DownloadApplet{});
        },
        [this, handler](IHttpQuery const& query) {
            h7mcommands::DownloadApplet record;
            bool const good =
                readRecord(query.getStringResponse(), record, *logger_, "RequestAppletDownloadParam");
            handler(good, record);
        });
    return true;
}

bool ApiEndpointCalls::requestUnattendedUpdateParams(std::string const& baseUrl, UnattendedUpdateParamsHandler handler)
{
    if (baseUrl.empty()) {
        logger_->error("request url is empty");
        return false;
    }
    // For program version "1.2" the query string reads "?version=1.2&platform=mac".
    std::string const url = baseUrl + "/" + "Unattended/api/v1/GetUnattendedUpdateParam" + "?version=" + version() +
                            "&platform=" + PlatformString;
    issue(
        Request{.url = url, .loggedUrl = url},
        [this, url, handler](IHttpQuery::Error error) {
            logger_->error("Request failed with url %s. Error: %s:", url.c_str(), toString(error).c_str());
            handler(false, h7mcommands::UpdateYourself{});
        },
        [this, handler](IHttpQuery const& query) {
            std::string const& body = query.getStringResponse();
            h7mcommands::UpdateYourself record;
            // An empty body means no update. The handler gets true with a default-constructed
            // record, the same flag that a real update gets.
            if (body.empty()) {
                logger_->info("Shell version is up to date.");
                handler(true, record);
                return;
            }
            // A bad body reports false together with the partly read record.
            if (!readRecord(body, record, *logger_, "requestUnattendedUpdateParams")) {
                handler(false, record);
                return;
            }
            logger_->info("Update for Unattended component is needed! Current version is: %s. New version: %s.",
                          version().c_str(), record.NewVersion.c_str());
            handler(true, record);
        });
    return true;
}

bool ApiEndpointCalls::requestRemoteExecutionUpdateParams(std::string const& baseUrl,
                                                          RemoteExecutionUpdateParamsHandler handler)
{
    if (baseUrl.empty()) {
        logger_->error("request url is empty");
        return false;
    }
    // The same latest.json address serves the external feature module check below.
    std::string const url = moduleUpdateUrl(baseUrl);
    issue(
        Request{.url = url, .loggedUrl = url},
        [this, url, handler](IHttpQuery::Error error) {
            logger_->error("Request failed with url %s. Error: %s:", url.c_str(), toString(error).c_str());
            handler(false, common::quenlocommands::RemoteExecutionUpdateParams{});
        },
        [this, handler](IHttpQuery const& query) {
            common::quenlocommands::RemoteExecutionUpdateParams record;
            bool const good = readRecord(query.getStringResponse(), record, *logger_,
                                         "Requesting RemoteExecutionUpdateParams");
            handler(good, record);
        });
    return true;
}

bool ApiEndpointCalls::requestVaultEntries(std::string const& environment, std::string const& region,
                                           std::string const& accessToken, VaultEntriesHandler handler,
                                           std::uint32_t maxAttempts)
{
    // Attempts count from 1, so maxAttempts of 0 or 1 both allow a single request with no retry.
    return requestVaultEntriesImpl(environment, region, accessToken, std::move(handler), maxAttempts, 1);
}

bool ApiEndpointCalls::requestVaultEntriesImpl(std::string const& environment, std::string const& region,
                                               std::string const& accessToken, VaultEntriesHandler handler,
                                               std::uint32_t maxAttempts, std::uint32_t attempt)
{
    if (environment.empty()) {
        logger_->error("environment is missing");
        return false;
    }
    // An unknown environment is logged as fatal and returns false; no query is created and the
    // handler is not called.
    auto const base = vaultBaseUrl(environment, region);
    if (!base) {
        logger_->fatal("Zero trust backend is not known");
        return false;
    }
    std::string const url = *base + "/" + "entries";
    Request request{.url = url,
                    .loggedUrl = url,
                    .headers = {{"Authorization", "Bearer " + accessToken}, {"X-Client-Version", "Cpp/" + version()}}};
    // issue uses nextRequestId_ as this query's id, so reading it first lets the error handler
    // remove exactly its own query.
    std::int32_t const id = nextRequestId_; // the id issue() takes next
    issue(
        request,
        [this, id, url, environment, region, accessToken, handler, maxAttempts, attempt](IHttpQuery::Error error) {
            logger_->error("Request failed with url %s on region: %s. Error: %s:", url.c_str(), region.c_str(),
                           toString(error).c_str());
            // A retry happens only for a transient error while attempt is below maxAttempts. The
            // delay grows by one second per attempt: 1 s after the first, 2 s after the second.
            // Each retry issues a new query with a new id, and the handler is called once overall,
            // on success or on the final failure.
            if (attempt < maxAttempts && isTransientError(error)) {
                taskQueue_->push(
                    [this, environment, region, accessToken, handler, maxAttempts, attempt](bool&, std::size_t) {
                        // The retry's own return value is dropped; with the same environment it
                        // passed the checks once already.
                        requestVaultEntriesImpl(environment, region, accessToken, handler, maxAttempts, attempt + 1);
                    },
                    std::chrono::milliseconds(1000) * attempt, common::ITaskQueue::TaskPriority::Normal);
            } else {
                handler(false, {});
            }
            // The query goes now, so that its end is never delivered; the
            // platform keeps this handler alive until it returns.
            pendingQueries_.erase(id);
        },
        [this, handler](IHttpQuery const& query) {
            std::vector<common::quenlocommands::VaultEntriesParams> entries;
            // readVaultEntries clears entries first and fails on a non-array or empty reply.
            bool const good = readVaultEntries(query.getStringResponse(), entries, *logger_);
            handler(good, entries);
        });
    return true;
}

// Returns nothing. The handler runs only when a reply arrives: an empty URL or a failed request is
// logged and never reported to it.
void ApiEndpointCalls::checkAwsRegionHealth(std::string const& url, std::string const& thingName,
                                            AwsRegionHealthHandler handler)
{
    if (url.empty()) {
        logger_->error("aws health checking endpoint url is empty");
        return;
    }
    issue(
        Request{.url = url, .loggedUrl = url, .headers = {{"User-Agent", thingName + " / " + version()}}},
        [this, url](IHttpQuery::Error error) {
            logger_->error("aws health check request failed with url %s. error: %s:", url.c_str(),
                           toString(error).c_str());
        },
        [this, handler](IHttpQuery const& query) { handler(readAwsRegionHealth(query.getStringResponse(), *logger_)); });
}

bool ApiEndpointCalls::requestExternalFeatureModuleUpdateParams(std::string const& baseUrl,
                                                                ExternalFeatureModuleUpdateParamsHandler handler)
{
    if (baseUrl.empty()) {
        logger_->error("request url is empty");
        return false;
    }
    std::string const url = moduleUpdateUrl(baseUrl);
    // The query's own reply error logs are turned off, and failures are logged here as warnings
    // under the 24-hour cooldown instead of as errors.
    issue(
        Request{.url = url, .loggedUrl = url, .quietReplyErrors = true},
        [this, url, handler](IHttpQuery::Error error) {
            logger_->warningWithCooldown(kExternalModuleFailureCooldown, "Request failed with url %s. Error: %s:",
                                         url.c_str(), toString(error).c_str());
            handler(false, common::quenlocommands::ExternalFeatureModuleUpdateParams{});
        },
        [this, handler](IHttpQuery const& query) {
            common::quenlocommands::ExternalFeatureModuleUpdateParams record;
            bool const good = readRecord(query.getStringResponse(), record, *logger_,
                                         "requestExternalFeatureModuleUpdateParams");
            handler(good, record);
        });
    return true;
}

// Both the backend URL and the PIN must be present; the PIN is masked in the logged URL.
bool ApiEndpointCalls::requestRemoteControlSessionParameters(std::string const& backendUrl,
                                                             std::string const& pinCode, TextHandler handler)
{
    if (backendUrl.empty()) {
        logger_->error("Backend url is empty, can not request remote control session parameters.");
        return false;
    }
    if (pinCode.empty()) {
        logger_->error("Pin code is empty, can not request remote control session parameters.");
        return false;
    }
    Request request{.url = sessionParametersUrl(backendUrl, common::util::encodeUrl(pinCode)),
                    .loggedUrl = sessionParametersUrl(backendUrl, kMaskedPin)};
    issue(
        request,
        [this, loggedUrl = request.loggedUrl, handler](IHttpQuery::Error error) {
            logger_->error("Request failed with url %s. error: %s:", loggedUrl.c_str(), toString(error).c_str());
            handler(false, std::string());
        },
        [handler](IHttpQuery const& query) { handler(true, query.getStringResponse()); });
    return true;
}

bool ApiEndpointCalls::requestQuenloCustomerAttendedAppUpdateParams(
    std::string const& baseUrl, QuenloCustomerAttendedAppUpdateParamsHandler handler)
{
    if (baseUrl.empty()) {
        logger_->error("request url is empty");
        return false;
    }
    // Only this call uses the full platform name, so the URL ends "?platform=Mac".
    std::string const url = baseUrl + "/" + "applet/version" + "?platform=" + PlatformStringFullName;
    issue(
        Request{.url = url, .loggedUrl = url},
        [this, url, handler](IHttpQuery::Error error) {
            logger_->error("Request failed with url %s. Error: %s:", url.c_str(), toString(error).c_str());
            handler(false, common::quenlocommands::UpdateYourself{});
        },
        [this, handler](IHttpQuery const& query) {
            common::quenlocommands::UpdateYourself record;
            bool const good = readRecord(query.getStringResponse(), record, *logger_,
                                         "requestQuenloCustomerAttendedAppUpdateParams");
            handler(good, record);
        });
    return true;
}

bool ApiEndpointCalls::requestDeviceTouchToken(std::string const& baseUrl, std::string const& deviceToken,
                                               TextHandler handler)
{
    // Logged before the URL check, so it also appears for calls that send nothing.
    logger_->info("Requesting device touch token");
    if (baseUrl.empty()) {
        logger_->error("request url is empty");
        return false;
    }
    std::string const url = baseUrl + "/" + "api/v1/deviceTouchToken";
    // A POST carrying the device token as a Bearer credential.
    issue(
        Request{.url = url,
                .loggedUrl = url,
                .operation = IHttpQuery::POST,
                .headers = {{"Authorization", "Bearer " + deviceToken}}},
        [this, url, handler](IHttpQuery::Error error) {
            logger_->error("Request failed with url %s. Error: %s:", url.c_str(), toString(error).c_str());
            handler(false, std::string());
        },
        [this, handler](IHttpQuery const& query) {
            // The reply carries a token: it is read without the reader's own
            // log line, and a bad one is logged without its text.
            std::string const& body = query.getStringResponse();
            rapidjson::Document document;
            common::quenlocommands::DeviceTouchTokenCreated record;
            // Parsing into a document first keeps readRecord's logging out of the way, since that
            // logging would print the token.
            if (!jsontext::parse(document, body) || !persistence::json_deserialize(document, record)) {
                logger_->error("requestDeviceTouchToken failed with bad response: '%s'",
                               ("<" + std::to_string(body.size()) + " bytes hidden>").c_str());
                handler(false, std::string());
                return;
            }
            handler(true, record.deviceTouchToken);
        });
    return true;
}

} // namespace corvale::unattended
