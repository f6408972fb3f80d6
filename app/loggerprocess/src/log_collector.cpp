/*
 * Runs the collector's batching, upload, retry and final-flush paths on one Qt thread. addLog
 * fills currentBatch_, and prepareLogSendingRequest turns it into a record with a header. sendLogs
 * then either starts a POST, tracked by query id in requestsInFlight_ and by reply in
 * openReplies_, or passes the record to queuePending. Each reply ends in onReplyFinished: it
 * either resends through another proxy, or calls onReplyError to requeue the record and start
 * health checking, and then drops its bookkeeping. A timer drives resendPendingRequests, while
 * flushAndExit and finishNow move whatever is unconfirmed into the cache handler and end in
 * flushFinished.
 */
#include "log_collector.h"

#include <pthread.h>

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include "common/credentials/credential_storage.h"
#include "common/logging/log_utils.h"
#include "common/util/application_paths.h"
#include "common/util/identifiers.h"
#include "http_network_manager.h"
#include "qtplatform/host_validator.h"
#include "qtplatform/unreachable_proxy.h"
#include "service-runtime/params/json_params.h"
#include "service-runtime/params/params.h"
#include "service-runtime/settings/build_settings.h"

namespace loggerprocess {

Q_LOGGING_CATEGORY(LogCollectorLog, "LogCollector", QtDebugMsg)

namespace {

using JsonDataTypes::JsonRecords;

// The pending list holds at most this many records (except during the final
// flush, when every record stays for the cache file); the oldest go first.
constexpr std::size_t kMaxStoredPendingRequests = 51;
// Above this many open uploads the batch grows instead of being sent.
constexpr std::size_t kMaxRequestsInFlight = 99;
// The batch size after each send; while uploads are congested, addLog raises it to at least
// kCongestedMaxLogsInBatch so that events pile up instead of opening more requests.
constexpr std::uint64_t kDefaultMaxLogsInBatch = 5;
constexpr std::uint64_t kCongestedMaxLogsInBatch = 300;
// The batch never holds this many events: the oldest go down to the floor.
constexpr int kMaxLogsStoredHardLimit = 10001;
// Trimming stops here: a batch that reaches 10001 events loses its oldest 501 and keeps the newest
// 9500.
constexpr int kMaxLogsStoredAfterTrim = 9500;
// A record is retried at most this often after network errors.
constexpr std::int32_t kMaxRetries = 19;
// The retry count of a health-check upload, whose record is never kept.
constexpr std::int32_t kHealthCheck = -1;

// Written into every record header as the platform field.
constexpr char kPlatform[] = "mac";
// Prefix of every requestFailed text; the error name or "Simulated Error" is appended to it.
constexpr char kFailureText[] = "LoggerProcess Query Error Occured, error: ";

// Maps the "Environment" parameter by exact match; any other value, including an empty one, means
// Production, which then decides the default monitoring URL.
common::util::Environment environmentOf(std::string const& name)
{
    if (name == "Development")
        return common::util::Environment::Development;
    if (name == "Stage")
        return common::util::Environment::Stage;
    return common::util::Environment::Production;
}

QString text(std::string const& utf8)
{
    return QString::fromStdString(utf8);
}

} // namespace

// Case-sensitive exact match against the five owner names; any other spelling is not an owner.
bool LogCollector::isOwnerApplication(QString const& app)
{
    return app == "Service" || app == "Attended" || app == "SecondaryService" || app == "Unattended" ||
           app == "CustomerAttendedApp";
}

LogCollector::LogCollector(common::IParamsLayer& params, Options options, QObject* parent)
    : QObject(parent),
      params_(params),
      timings_(options.timings),
      cache_(options.cacheFolder),
      updaterFolder_(options.updaterFolder),
      environment_(environmentOf(params.getValue("Environment", {}))),
      networkManager_(nullptr),
      pendingRequestTimer_(new QTimer(this)),
      sendTimer_(new QTimer(this)),
      flushDeadlineTimer_(new QTimer(this)),
      resendInterval_(static_cast<std::uint32_t>(timings_.resend.count()))
{
    // readSettings needs environment_, which the initialiser list has already set, to choose the
    // default monitoring URL when none is given.
    readSettings();
    networkManager_ = new HttpNetworkManager(apiKeyFromParams(), timings_.uploadTimeout,
                                             std::move(options.credentialStorage), this);

    connect(pendingRequestTimer_, &QTimer::timeout, this, &LogCollector::onCheckPendingRequest);
    pendingRequestTimer_->start(timings_.resend);
    connect(sendTimer_, &QTimer::timeout, this, &LogCollector::onSendLogsAfterTimeLimitExceeded);
    sendTimer_->start(timings_.batch);
    // Only flushAndExit starts the deadline timer; when it fires, finishNow caches the uploads
    // still open instead of waiting any longer.
    flushDeadlineTimer_->setSingleShot(true);
    connect(flushDeadlineTimer_, &QTimer::timeout, this, [this] {
        qCWarning(LogCollectorLog) << "The final flush did not end within" << timings_.flushDeadline.count()
                                   << "ms, caching what is not confirmed";
        finishNow();
    });
    // Set before the updater import below, because an imported event can fill the batch and reach
    // prepareLogSendingRequest, which tests this path.
    paramsJsonPath_ = options.sessionParamsFile.empty()
                          ? QDir(text(common::util::getApplicationMainPath().string())).filePath("params.json")
                          : text(options.sessionParamsFile.string());

    if (isUpdaterLogFileExists())
        checkUpdaterLogsForSignal(timings_.updaterWaitAtStart);
    // The cache files hold older records than anything the import queued.
    auto cached = cache_.readLogs();
    // The list stays oldest first, which queuePending relies on when it drops entries from the
    // front.
    pendingRequests_.insert(pendingRequests_.begin(), std::make_move_iterator(cached.begin()),
                            std::make_move_iterator(cached.end()));
}

LogCollector::~LogCollector()
{
    // Replies can outlive the collector and their finished lambdas capture this, so their signals
    // are cut here.
    disconnectPendingReplies();
}

void LogCollector::readSettings()
{
    monitoringUrl_ = monitoringUrlFromParams();
    hostId_ = text(params_.getValue("HostId", {}));
    installationId_ = text(params_.getValue("InstallationId", {}));
    platform_ = kPlatform;
    companyId_ = text(params_.getValue("CompanyId", {}));
    sessionType_ = text(params_.getValue("SessionType", {}));
    // An empty SessionType counts as Unattended, which also selects the event-derived session id
    // branch in prepareLogSendingRequest.
    if (sessionType_.isEmpty())
        sessionType_ = "Unattended";
    deviceId_ = text(params_.getValue("ThingName", {}));
}

QString LogCollector::monitoringUrlFromParams() const
{
    auto const url = params_.getValue("MonitoringUrl", {});
    // Example: with no MonitoringUrl and environment_ Stage, the Stage default address is used.
    return text(url.empty() ? std::string(common::util::defaultMonitoringUrl(environment_)) : url);
}

QString LogCollector::apiKeyFromParams() const
{
    auto const key = params_.getValue("MonitoringApiKey", {});
    // An empty MonitoringApiKey falls back to the built-in key; sendLogs holds records back as
    // NoApiKey only if that key is empty too.
    return text(key.empty() ? std::string(common::util::builtInMonitoringApiKey()) : key);
}

// ---- events and batches ----

void LogCollector::addLog(QJsonDocument const& document)
{
    // Arrays, null documents and failed parses are logged and never counted in the batch.
    if (!document.isObject()) {
        qCCritical(LogCollectorLog) << "Json parsing error:" << document;
        return;
    }
    currentBatch_.append(document.object());
    // Example: with maxLogsInBatch_ 5, the first four events only accumulate, and the fifth leads
    // into one of the three paths below.
    if (static_cast<std::uint64_t>(currentBatch_.size()) < maxLogsInBatch_)
        return;

    // During health checking, a full batch is queued with zero retries instead of being uploaded;
    // a resend round that finds lastErrorCode_ at zero sends it.
    if (healthStateChecking_) {
        maxLogsInBatch_ = kDefaultMaxLogsInBatch;
        queuePending(prepareLogSendingRequest(currentBatch_), 0);
        return;
    }

    // With more than kMaxRequestsInFlight uploads open, the batch is not sent and keeps growing;
    // starting from 5, the limit jumps to 300.
    if (requestsInFlight_.size() > kMaxRequestsInFlight) {
        auto const limit = maxLogsInBatch_ > kCongestedMaxLogsInBatch ? maxLogsInBatch_ * 2 : kCongestedMaxLogsInBatch;
        // Said when the limit changes: this line comes back here as an event.
        if (limit != maxLogsInBatch_)
            qCWarning(LogCollectorLog) << "MaxNumberOfConnections reached, increased number of logs cached to "
                                       << limit;
        maxLogsInBatch_ = limit;
        if (currentBatch_.size() >= kMaxLogsStoredHardLimit) {
            qCCritical(LogCollectorLog) << "MaxNumberOfLogsStoredHardLimit reached, deleting oldest logs, log loss";
            while (currentBatch_.size() > kMaxLogsStoredAfterTrim)
                currentBatch_.removeFirst();
        }
        return;
    }

    // Normal path: the limit returns to 5 and the batch is posted at once.
    maxLogsInBatch_ = kDefaultMaxLogsInBatch;
    sendLogs(prepareLogSendingRequest(currentBatch_), false, 0);
}

JsonRecords LogCollector::prepareLogSendingRequest(QJsonArray& batch)
{
    QJsonArray events;
    // The swap leaves the caller's array empty, so currentBatch_ starts from nothing after every
    // call.
    events.swap(batch);

    QString sessionId;
    // For these session types, while the session parameters file exists, the first non-empty
    // SessionId among the events is remembered in sessionId_ and reused for later batches that
    // carry none.
    if (sessionType_ == "CustomerAttendedApp" || sessionType_ == "Unattended") {
        if (QFileInfo::exists(paramsJsonPath_)) {
            for (auto const& event : events) {
                auto const found = event.toObject().value(JsonDataTypes::JsonKey::SessionId);
                if (found.isString() && !found.toString().isEmpty()) {
                    sessionId_ = found.toString();
                    break;
                }
            }
            sessionId = sessionId_;
            if (sessionId.isEmpty())
                qCDebug(LogCollectorLog) << "params.json exists, but sessionId could not be determined, number of records:"
                                         << events.size();
        } else {
            // Once the file is gone, the remembered id is used one last time and then cleared, so
            // the following batch gets an empty session id.
            sessionId = sessionId_;
            sessionId_.clear();
        }
    } else {
        // Other session types read the SessionId parameter for each record.
        sessionId = text(params_.getValue("SessionId", {}));
    }

    JsonDataTypes::RecordHeader const header{installationId_, sessionType_, hostId_, sessionId,
                                             platform_,       companyId_,   deviceId_, text(std::string(common::util::programVersion()))};
    return JsonRecords(header, std::move(events));
}

void LogCollector::onSendLogsAfterTimeLimitExceeded()
{
    if (healthStateChecking_ || currentBatch_.isEmpty())
        return;
    sendLogs(prepareLogSendingRequest(currentBatch_), false, 0);
}

// ---- uploads ----

void LogCollector::queuePending(JsonRecords records, std::int32_t retries)
{
    // Appending at the back keeps the list oldest first.
    pendingRequests_.emplace_back(std::move(records), retries);
    // During the flush every record stays: it goes to the cache file.
    if (flushing_ || pendingRequests_.size() <= kMaxStoredPendingRequests)
        return;
    // The clients' events outlive the logger's own lines, which its log file keeps.
    for (auto& entry : pendingRequests_)
        droppedOwnLines_ += static_cast<std::size_t>(entry.first.removeEventsOf(kOwnApplication));
    // Records emptied by this stripping are erased without counting toward droppedPending_.
    std::erase_if(pendingRequests_, [](Entry const& entry) { return entry.first.eventCount() == 0; });
    while (pendingRequests_.size() > kMaxStoredPendingRequests) {
        pendingRequests_.erase(pendingRequests_.begin());
        ++droppedPending_;
    }
}

void LogCollector::reportDroppedPending()
{
    // One line each for the whole outage: the collector's lines come back to it as events.
    if (droppedPending_ > 0)
        qCCritical(LogCollectorLog) << "Max Stored Pending Requests reached, dropped the" << droppedPending_
                                    << "oldest pending request(s), log loss";
    if (droppedOwnLines_ > 0)
        qCInfo(LogCollectorLog) << "Max Stored Pending Requests reached, left" << droppedOwnLines_
                                << "of the logger's own lines to its log file";
    droppedOwnLines_ = 0;
    droppedPending_ = 0;
}

void LogCollector::sendLogs(JsonRecords records, bool exitAfter, std::int32_t retries)
{
    // An upload needs a non-empty URL that the host allow-list accepts and a non-empty API key.
    bool const urlAllowed = !monitoringUrl_.isEmpty() && HostValidator::instance().isUrlAllowed(QUrl(monitoringUrl_));
    if (urlAllowed && !networkManager_->apiKey().isEmpty()) {
        blockedReason_ = BlockedReason::None;
        // Query ids only grow, so each reply's lambda finds its own record in requestsInFlight_
        // even after earlier records are erased.
        auto const queryId = nextQueryId_++;
        auto const [entry, inserted] = requestsInFlight_.emplace(queryId, std::move(records));
        QNetworkReply* const reply = networkManager_->executeRequest(
            monitoringUrl_ + "/" + kSendEventsPath, QJsonObject{{JsonDataTypes::JsonKey::Records, entry->second.object()}},
            HttpNetworkManager::Operation::Post);
        // openReplies_ is what finishWhenNothingIsOpen waits on and what finishNow aborts.
        openReplies_.insert(reply);
        connect(reply, &QNetworkReply::sslErrors, this, &LogCollector::onSslErrors);
        connect(reply, &QNetworkReply::finished, this,
                [this, reply, queryId, exitAfter, retries] { onReplyFinished(reply, queryId, exitAfter, retries); });
        return;
    }

    // The collector's lines come back to it as events: each reason is said
    // once, so that records that cannot go out do not make more of themselves.
    auto const reason = monitoringUrl_.isEmpty() ? BlockedReason::NoUrl
                        : !urlAllowed            ? BlockedReason::UrlNotAllowed
                                                 : BlockedReason::NoApiKey;
    // Each started upload resets blockedReason_ to None, so a reason that clears and later returns
    // is logged again.
    bool const newReason = reason != blockedReason_;
    blockedReason_ = reason;
    if (newReason && reason == BlockedReason::NoUrl)
        qCInfo(LogCollectorLog) << "Monitoring url is empty, request token, add pending request.";
    else if (newReason && reason == BlockedReason::UrlNotAllowed)
        qCInfo(LogCollectorLog) << "Monitoring url" << monitoringUrl_ << "is not allowed, request token, add pending request.";
    else if (newReason)
        qCInfo(LogCollectorLog) << "Monitoring api key is empty, add pending request.";
    // A blocked health-check record is dropped; any other record goes to the pending list with its
    // retry count raised by one.
    if (retries != kHealthCheck)
        queuePending(std::move(records), retries + 1);
    // The owner's parameter file is read again on every blocked send, verbosely only when the
    // reason changed.
    reloadParamEntries(newReason);
}

void LogCollector::onReplyError(QNetworkReply* reply, std::uint64_t queryId, std::int32_t retries)
{
    // status is the HTTP status, or 0 when the reply carries none.
    int const code = reply->error();
    int const status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    auto const record = requestsInFlight_.find(queryId);
    // A 400 with this error drops the record. Otherwise a kept record is requeued while retries is
    // at most 19, so a failed upload carrying 20 is dropped, except during the flush, when nothing
    // is dropped.
    if (code == QNetworkReply::ProtocolInvalidOperationError && status == 400) {
        qCCritical(LogCollectorLog) << "Bad request was sent to lodebin, it can not process it, do not store it as "
                                       "pending request, possible log loss.";
    } else if (record != requestsInFlight_.end() && retries != kHealthCheck) {
        // Kept whether or not the network's health is being checked: an
        // upload that fails during an outage goes out after it, or into the
        // cache file at the end.
        if (flushing_ || retries <= kMaxRetries)
            queuePending(record->second, retries + 1);
    }
    qCCritical(LogCollectorLog) << "Failed to send request with error:" << reply->errorString() << "Status code:"
                                << status;

    // 403 never raises requestFailed or health checking, and a repeated code is reported once: two
    // timeouts in a row emit one signal, and a different code later emits again.
    if (code != QNetworkReply::ContentAccessDenied && code != lastErrorCode_) {
        Q_EMIT requestFailed(kFailureText + HttpNetworkManager::errorCodeToString(code));
        lastErrorCode_ = code;
        runHealthStateChecking(true);
    }
}

void LogCollector::onReplyFinished(QNetworkReply* reply, std::uint64_t queryId, bool exitAfter, std::int32_t retries)
{
    bool const failed = reply->error() != QNetworkReply::NoError;
    // Whether a proxy was on the way at all, the proxy factory knows.
    if (failed && isUnreachableProxy(*reply, true) && networkManager_->passOverUnreachableProxy(reply->url())) {
        // Nothing got past the proxy: the same record goes at once through
        // the next candidate.
        auto records = std::move(requestsInFlight_.at(queryId));
        requestsInFlight_.erase(queryId);
        openReplies_.erase(reply);
        reply->deleteLater();
        sendLogs(std::move(records), exitAfter, retries);
        return;
    }
    // Whatever failed otherwise, the proxies passed over get their chance again.
    if (failed)
        networkManager_->forgetUnreachableProxies();
    // onReplyError runs before the record is erased from requestsInFlight_, because it reads the
    // record there to requeue it.
    if (failed)
        onReplyError(reply, queryId, retries);
    requestsInFlight_.erase(queryId);
    openReplies_.erase(reply);
    // deleteLater defers the deletion, so reply->errorString below is still valid.
    reply->deleteLater();

    // While the TestLoggerProcessFailedNetwork parameter is set, every finished reply also emits a
    // simulated failure.
    if (params_.hasValue("TestLoggerProcessFailedNetwork"))
        Q_EMIT requestFailed(QString(kFailureText) + "Simulated Error");
    // A success clears lastErrorCode_, so the next resend round sends the pending records again
    // instead of a health check.
    if (!failed) {
        lastErrorCode_ = 0;
        runHealthStateChecking(false);
    }
    if (exitAfter) {
        if (failed)
            qCCritical(LogCollectorLog) << "Flush is finished with error:" << reply->errorString();
        else
            qCInfo(LogCollectorLog) << "Flush is finished successfully";
    }
    // While flushing, the last reply to end is what triggers finishNow.
    finishWhenNothingIsOpen();
}

void LogCollector::onSslErrors(QList<QSslError> const& errors)
{
    // Verification stays on: the upload fails and its record is kept.
    for (auto const& error : errors)
        qCDebug(LogCollectorLog) << "SSL error occured: " << error.errorString();
}

// ---- pending records ----

void LogCollector::onCheckPendingRequest()
{
    // Also runs during health checking, so a health-check round goes out even when nothing is
    // pending.
    if (!pendingRequests_.empty() || healthStateChecking_)
        resendPendingRequests();
}

void LogCollector::resendPendingRequests()
{
    std::vector<Entry> round;
    // While an error code is remembered, one health-check record is sent and the pending list is
    // left alone.
    if (lastErrorCode_ != 0) {
        auto healthCheck = prepareHealthStateCheckLog();
        round.emplace_back(prepareLogSendingRequest(healthCheck), kHealthCheck);
    } else {
        // Otherwise the whole list is taken; records whose send is blocked come back into
        // pendingRequests_ through sendLogs.
        round.swap(pendingRequests_);
        qCInfo(LogCollectorLog) << "Resend" << round.size() << "pending request(s)";
    }
    for (auto& [records, retries] : round) {
        // A health check's retries of -1 is printed as 0.
        qCInfo(LogCollectorLog) << "Resend request for the " << std::max(retries, 0) << ". times";
        sendLogs(std::move(records), false, retries);
    }

    auto const base = static_cast<std::uint32_t>(timings_.resend.count());
    auto const limit = static_cast<std::uint32_t>(timings_.resendLimit.count());
    // An empty list after the round resets the interval to the base value.
    if (pendingRequests_.empty()) {
        resendInterval_ = base;
        pendingRequestTimer_->start(static_cast<int>(base));
        return;
    }
    // Example with resend 1000 ms and limit 8000 ms: intervals of 2000, 4000, 8000, 8000 ms, each
    // plus a random value between 0 and itself, spread the resends out.
    if (resendInterval_ < limit)
        resendInterval_ = std::min(resendInterval_ * 2, limit);
    auto const interval = resendInterval_ + static_cast<std::uint32_t>(common::util::generateRandomNumber(
                                                0, static_cast<std::int32_t>(resendInterval_)));
    pendingRequestTimer_->start(static_cast<int>(interval));
}

QJsonArray LogCollector::prepareHealthStateCheckLog() const
{
    // One own-application Info event, stamped with the current local time and the calling thread's
    // id in hex; its record is sent with retries -1 and is never kept.
    JsonDataTypes::JsonLog const event(QDateTime::currentDateTime().toString("yyyy-MM-ddTHH:mm:ss.zzz"), "0",
                                       text(LogUtils::pointerToHex(reinterpret_cast<void const*>(::pthread_self()))),
                                       "Info", kOwnApplication, "LogCollectorLog", "Try to connect to the lodebin");
    return QJsonArray{event.object()};
}

void LogCollector::runHealthStateChecking(bool on)
{
    // Only transitions act, so repeated failures or successes do not repeat these lines.
    if (on == healthStateChecking_)
        return;
    if (on)
        qCWarning(LogCollectorLog) << "Start network healthstate checking.";
    else
        qCInfo(LogCollectorLog) << "Stop network healthstate checking.";
    healthStateChecking_ = on;
    // The end of the check marks the end of an outage, so the drops are reported then.
    if (!on)
        reportDroppedPending();
}

void LogCollector::reloadParamEntries(bool verbose)
{
    qCDebug(LogCollectorLog) << "reloadParamEntries";
    auto const sessionType = params_.getValue("SessionType", {});
    // Attended and LeaveBehindAttended sessions read params.json in WorkFolder; every other type,
    // including an empty one, reads unattended.json.
    char const* const name = sessionType == "Attended" || sessionType == "LeaveBehindAttended" ? "params.json"
                                                                                              : "unattended.json";
    auto const file = std::filesystem::path(params_.getValue("WorkFolder", {})) / name;
    // The file is added as read-only layer 1, and the lookups just below go through the layered
    // params again.
    params_.addLayer(std::make_unique<common::JsonFileParams>(file, common::IParams::AccessLevel::ReadOnly,
                                                              std::set<std::string>{"InstallationId"}),
                     1, true);

    monitoringUrl_ = monitoringUrlFromParams();
    networkManager_->setApiKey(apiKeyFromParams());
    hostId_ = text(params_.getValue("HostId", {}));
    installationId_ = text(params_.getValue("InstallationId", {}));
    if (!verbose)
        return;
    if (monitoringUrl_.isEmpty())
        qCWarning(LogCollectorLog) << "Monitoring url is empty";
    else if (!HostValidator::instance().isUrlAllowed(QUrl(monitoringUrl_)))
        qCWarning(LogCollectorLog) << "Monitoring url" << monitoringUrl_ << "is not allowed";
    if (networkManager_->apiKey().isEmpty())
        qCWarning(LogCollectorLog) << "Monitoring api key is empty";
    if (hostId_.isEmpty())
        qCWarning(LogCollectorLog) << "Host id is empty";
    if (installationId_.isEmpty())
        qCWarning(LogCollectorLog) << "Installation id is empty";
}

void LogCollector::disconnectPendingReplies()
{
    if (openReplies_.empty())
        return;
    qCDebug(LogCollectorLog) << "Disconnecting signals of" << openReplies_.size() << "pending replies";
    // Once disconnected, neither finished nor sslErrors reaches the collector; the replies are not
    // deleted here.
    for (QNetworkReply* const reply : openReplies_)
        reply->disconnect();
}

// ---- the final flush ----

void LogCollector::flushAndExit()
{
    // The timers stop first, so no batch tick or resend round runs into the flush.
    sendTimer_->stop();
    pendingRequestTimer_->stop();
    // This runs before the flushing_ test, so a repeated call still imports the updater log.
    if (isUpdaterLogFileExists())
        checkUpdaterLogsForSignal(timings_.updaterWaitAtFlush);
    if (flushing_)
        return;
    flushing_ = true;

    if (!pendingRequests_.empty()) {
        std::vector<Entry> entries;
        entries.swap(pendingRequests_);
        // Kept when they cannot be written now, for the last try at the end.
        if (!cache_.writeLogs(entries))
            pendingRequests_ = std::move(entries);
    }
    // The deadline starts before the last send, so an upload that never ends cannot hold the flush
    // past timings_.flushDeadline.
    flushDeadlineTimer_->start(timings_.flushDeadline);
    // The batch is sent as the flush upload even when empty; if sendLogs is blocked, no reply
    // opens and the next line finishes at once.
    sendLogs(prepareLogSendingRequest(currentBatch_), true, 0);
    finishWhenNothingIsOpen();
}

void LogCollector::finishWhenNothingIsOpen()
{
    if (flushing_ && openReplies_.empty())
        finishNow();
}

void LogCollector::finishNow()
{
    // The deadline timer, the last reply and direct calls can all reach this; only the first call
    // acts.
    if (finished_)
        return;
    finished_ = true;
    // Setting flushing_ keeps queuePending from trimming anything queued from here on.
    flushing_ = true;
    sendTimer_->stop();
    pendingRequestTimer_->stop();
    flushDeadlineTimer_->stop();

    // Signals are cut before abort, so aborting does not run onReplyFinished, which would change
    // openReplies_ during this loop and requeue records.
    disconnectPendingReplies();
    for (QNetworkReply* const reply : openReplies_) {
        reply->abort();
        reply->deleteLater();
    }
    openReplies_.clear();

    std::vector<Entry> unconfirmed;
    unconfirmed.swap(pendingRequests_);
    // Uploads still open count as unconfirmed, with their retry count reset to 0.
    for (auto& [queryId, records] : requestsInFlight_)
        unconfirmed.emplace_back(std::move(records), 0);
    requestsInFlight_.clear();
    if (!currentBatch_.isEmpty())
        unconfirmed.emplace_back(prepareLogSendingRequest(currentBatch_), 0);
    // Drops since the last report are logged here, which covers an outage still going on at the
    // end.
    reportDroppedPending();
    cache_.writeLogs(unconfirmed);
    Q_EMIT flushFinished();
}

} // namespace loggerprocess
