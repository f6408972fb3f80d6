// The updater's CSV log, imported into the collector.
//
// The updater (a program of its own) writes "UnattendedUpdater.csv" into the
// folder and, when it is done, the word "finished" within its last 256 bytes.
// The collector waits a little for that mark, then moves the file to
// "UnattendedUpdaterCopy.csv" (unless a copy is still there, which is then
// imported first), turns every row into a JSON log event and deletes the copy.
// A row is "time;utcTime;level;app;facility;tag;sessionId;message;processId;
// threadId" with no quoting: fields after the tenth are ignored, rows with
// fewer are reported and skipped.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <optional>
#include <future>
#include <thread>

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QStringList>

#include "common/json/json_serialize.h"
#include "common/logging/json_log_event.h"
#include "log_collector.h"
#include "osapi/files.h"

namespace loggerprocess {

Q_DECLARE_LOGGING_CATEGORY(LogCollectorLog)

namespace {

constexpr char kUpdaterLogFileName[] = "UnattendedUpdater.csv";
constexpr char kUpdaterLogCopyFileName[] = "UnattendedUpdaterCopy.csv";
constexpr char kFinishedMark[] = "finished";
constexpr off_t kMarkWindow = 256;
constexpr int kFieldCount = 10;

// Whether the file's last bytes hold the mark; false when it cannot be read.
bool hasFinishedMark(std::filesystem::path const& path)
{
    std::error_code error;
    auto const descriptor = osapi::openOwnFile(path, O_RDONLY, 0, error);
    if (error)
        return false;
    struct stat status {};
    if (::fstat(descriptor.get(), &status) != 0)
        return false;
    if (::lseek(descriptor.get(), std::max<off_t>(0, status.st_size - kMarkWindow), SEEK_SET) < 0)
        return false;
    auto const tail = osapi::readUpTo(descriptor.get(), kMarkWindow, error);
    return !error && tail.find(kFinishedMark) != std::string::npos;
}

// The file's content; nothing when it cannot be opened or read.
std::optional<QByteArray> readOwnFile(std::filesystem::path const& path)
{
    std::error_code error;
    auto const descriptor = osapi::openOwnFile(path, O_RDONLY, 0, error);
    if (error)
        return std::nullopt;
    auto const content = osapi::readUpTo(descriptor.get(), std::numeric_limits<std::size_t>::max(), error);
    if (error)
        return std::nullopt;
    return QByteArray::fromStdString(content);
}

// The rows as QTextStream::readLine gives them: LF or CR LF ends a line, and
// a last line needs no line end.
QStringList linesOf(QByteArray const& bytes)
{
    QStringList lines = QString::fromUtf8(bytes).split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    for (QString& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    return lines;
}

} // namespace

bool LogCollector::isUpdaterLogFileExists() const
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(updaterFolder_ / kUpdaterLogFileName, error));
}

void LogCollector::checkUpdaterLogsForSignal(std::chrono::milliseconds wait)
{
    qCInfo(LogCollectorLog) << "Checking for updater logs";
    waitingForUpdaterLog_ = true;
    std::promise<bool> marked;
    auto found = marked.get_future();
    std::thread poller([this, path = updaterFolder_ / kUpdaterLogFileName, poll = timings_.updaterPoll,
                        marked = std::move(marked)]() mutable {
        bool result = false;
        for (;;) {
            if (hasFinishedMark(path)) {
                qCInfo(LogCollectorLog) << "Finished signal found.";
                result = true;
                break;
            }
            std::this_thread::sleep_for(poll);
            if (!waitingForUpdaterLog_)
                break;
        }
        marked.set_value(result);
    });
    found.wait_for(wait);
    waitingForUpdaterLog_ = false;
    readFromUpdaterLogs();
    poller.join();
}

void LogCollector::readFromUpdaterLogs()
{
    auto const file = updaterFolder_ / kUpdaterLogFileName;
    auto const copy = updaterFolder_ / kUpdaterLogCopyFileName;
    // A copy that is still there is imported first; the updater's file waits.
    ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, copy.c_str(), RENAME_NOREPLACE);

    auto const content = readOwnFile(copy);
    if (!content) {
        qCWarning(LogCollectorLog) << "Cannot open updater log file";
        return;
    }
    for (QString const& line : linesOf(*content)) {
        QStringList const fields = line.split(';', Qt::KeepEmptyParts);
        if (fields.size() < kFieldCount) {
            qCWarning(LogCollectorLog) << "Could not create JsonLogEvents. " << fields;
            continue;
        }
        common::JsonLogEvent event;
        event.time = fields[0].toStdString();
        event.utcTime = fields[1].toStdString();
        event.level = fields[2].toStdString();
        event.app = fields[3].toStdString();
        event.facility = fields[4].toStdString();
        event.tag = fields[5].toStdString();
        event.sessionId = fields[6].toStdString();
        event.message = fields[7].toStdString();
        event.processId = fields[8].toStdString();
        event.threadId = fields[9].toStdString();
        std::string json;
        if (!common::util::json_serialize(event, json) || json.size() >= static_cast<std::size_t>(INT_MAX)) {
            qCWarning(LogCollectorLog) << "Serialize JsonLogEvents failed: " << fields;
            continue;
        }
        addLog(QJsonDocument::fromJson(QByteArray::fromStdString(json)));
    }
    ::unlink(copy.c_str());
}

} // namespace loggerprocess
