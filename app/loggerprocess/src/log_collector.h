#pragma once
// Decides when log events leave the logger process.
//
// Events are gathered in a batch, which becomes one upload record when it
// holds maxLogsInBatch events (5, more while too many uploads are open) or
// when the batch timer ticks. Records that cannot be sent, or whose upload
// failed, wait in the pending list, which a timer resends with a growing,
// randomised interval. After an upload error with a new error code the
// collector checks the network's health: full batches are only queued and
// every resend round is one small health-check request, until an upload goes
// through again. The owner hears of each new error code (requestFailed).
// Uploads that fail meanwhile stay pending too. The pending list is bounded:
// beyond its bound the logger's own lines (events of kOwnApplication) leave
// it first, since an outage makes more of them with every failure and they
// are in the logger's log file; only then do the oldest records go. One line
// says how much went when the outage ends (or at the final flush). An upload
// whose proxy cannot be reached goes at once through the next proxy candidate
// (network_proxy_factory.h).
//
// The final flush (flushAndExit) puts the pending records into a cache file
// (file_cache_handler.h) and sends the batch; then it waits for every open
// upload, at most until the flush deadline. Whatever is still not confirmed
// then (uploads still open or failed, records queued meanwhile, events
// batched meanwhile) goes into a cache file too, and flushFinished is
// emitted. Nothing is kept in memory across a start: the next collector reads
// the cache files and makes their records its pending list.
//
// No upload is sent without a service address that the host allow-list
// accepts and an API key ("MonitoringApiKey", else the built-in key of the
// build); its records stay pending, and the owner's parameter file is read
// again in case it gives them.
//
// Everything runs on the thread that made the collector (the logger's main
// thread): addLog must not be called from another. Lines go to the Qt
// category "LogCollector".

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QObject>
#include <QSslError>
#include <QString>

#include "common/credentials/credential_storage.h"
#include "common/util/environment.h"
#include "file_cache_handler.h"
#include "json_data_types.h"
#include "logger_timings.h"

class QNetworkReply;
class QTimer;

namespace common {
class IParams;
class IParamsLayer;
} // namespace common

namespace loggerprocess {

class HttpNetworkManager;

class LogCollector final : public QObject {
    Q_OBJECT

public:
    // The endpoint below the service's base address.
    static constexpr char kSendEventsPath[] = "api/sendEventsV2";
    // The application name of the logger's own lines.
    static constexpr char kOwnApplication[] = "LoggerProcess";
    // The application names whose events come from an owner.
    static bool isOwnerApplication(QString const& app);

    struct Options {
        LoggerTimings timings{};
        // Where the cache files are; "appdata" in the current folder by default.
        std::filesystem::path cacheFolder = FileCacheHandler::kSubFolderName;
        // Where the updater's CSV log is; the same folder by default.
        std::filesystem::path updaterFolder = FileCacheHandler::kSubFolderName;
        // The agent's session parameters, whose presence tells that the
        // events' own session ids count; empty: "params.json" in the
        // application main path.
        std::filesystem::path sessionParamsFile{};
        // Null: the user's keychain.
        std::unique_ptr<ICredentialStorage> credentialStorage{};
    };

    // Reads its settings from `params` (which must outlive it; its layer 1 is
    // replaced when the owner's file is read again), imports the updater's log
    // when there is one, reads the cache files and starts its timers.
    LogCollector(common::IParamsLayer& params, Options options, QObject* parent = nullptr);
    ~LogCollector() override;

    // One event; anything but a JSON object is reported and dropped.
    void addLog(QJsonDocument const& document);

    // The final flush (see above); ends in flushFinished. A second call only
    // imports the updater's log when there is one.
    void flushAndExit();
    // Caches what is not confirmed and emits flushFinished now, without
    // waiting for open uploads; nothing when that happened already.
    void finishNow();
    bool flushing() const { return flushing_; }
    bool finished() const { return finished_; }

    // The updater's log ("UnattendedUpdater.csv"): whether it is there;
    // waiting at most `wait` for its "finished" mark, then importing it; and
    // importing it at once.
    bool isUpdaterLogFileExists() const;
    void checkUpdaterLogsForSignal(std::chrono::milliseconds wait);
    void readFromUpdaterLogs();

    // What the collector holds, for the owner's tests.
    std::size_t batchSize() const { return static_cast<std::size_t>(currentBatch_.size()); }
    std::size_t pendingCount() const { return pendingRequests_.size(); }
    std::size_t inFlightCount() const { return requestsInFlight_.size(); }
    std::uint64_t maxLogsInBatch() const { return maxLogsInBatch_; }
    bool healthStateChecking() const { return healthStateChecking_; }
    std::chrono::milliseconds resendInterval() const { return std::chrono::milliseconds(resendInterval_); }

Q_SIGNALS:
    // An upload failed with an error code other than the last one (and not
    // with 403): "LoggerProcess Query Error Occured, error: <error name>".
    void requestFailed(QString errorString);
    // The flush is over; everything not confirmed is in a cache file.
    void flushFinished();

private:
    using Entry = FileCacheHandler::Entry;
    // Why the last records could not be sent.
    enum class BlockedReason { None, NoUrl, UrlNotAllowed, NoApiKey };

    void readSettings();
    QString monitoringUrlFromParams() const;
    QString apiKeyFromParams() const;

    JsonDataTypes::JsonRecords prepareLogSendingRequest(QJsonArray& batch);
    void sendLogs(JsonDataTypes::JsonRecords records, bool exitAfter, std::int32_t retries);
    // Appends to the pending list; beyond its bound takes out the own lines,
    // then the oldest records (counted for reportDroppedPending).
    void queuePending(JsonDataTypes::JsonRecords records, std::int32_t retries);
    // What was dropped since the last report, in a line each for own lines and records.
    void reportDroppedPending();
    void onReplyFinished(QNetworkReply* reply, std::uint64_t queryId, bool exitAfter, std::int32_t retries);
    void onReplyError(QNetworkReply* reply, std::uint64_t queryId, std::int32_t retries);
    void onSslErrors(QList<QSslError> const& errors);
    void onSendLogsAfterTimeLimitExceeded();
    void onCheckPendingRequest();
    void resendPendingRequests();
    QJsonArray prepareHealthStateCheckLog() const;
    void runHealthStateChecking(bool on);
    // Reads the owner's parameter file again for the address, the key and the
    // ids; `verbose`: says what is still missing.
    void reloadParamEntries(bool verbose);
    void disconnectPendingReplies();
    // Once the flush has sent its upload: finish when no upload is open.
    void finishWhenNothingIsOpen();

    common::IParamsLayer& params_;
    LoggerTimings timings_;
    FileCacheHandler cache_;
    std::filesystem::path updaterFolder_;
    common::util::Environment environment_;
    HttpNetworkManager* networkManager_;
    QJsonArray currentBatch_;
    QString monitoringUrl_;
    QString hostId_;
    QString installationId_;
    QString platform_;
    QString companyId_;
    QString sessionType_;
    QString sessionId_;
    QString deviceId_;
    std::map<std::uint64_t, JsonDataTypes::JsonRecords> requestsInFlight_;
    std::vector<Entry> pendingRequests_;
    std::size_t droppedPending_ = 0;
    std::size_t droppedOwnLines_ = 0;
    int lastErrorCode_ = 0;
    std::set<QNetworkReply*> openReplies_;
    QTimer* pendingRequestTimer_;
    QTimer* sendTimer_;
    QTimer* flushDeadlineTimer_;
    BlockedReason blockedReason_ = BlockedReason::None;
    bool healthStateChecking_ = false;
    bool flushing_ = false;
    bool finished_ = false;
    std::atomic<bool> waitingForUpdaterLog_{false};
    std::uint32_t resendInterval_;
    std::uint64_t maxLogsInBatch_ = 5;
    std::uint64_t nextQueryId_ = 0;
    QString paramsJsonPath_;
};

} // namespace loggerprocess
