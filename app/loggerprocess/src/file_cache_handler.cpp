/*
 * Turns upload entries into length-prefixed files in one folder, and back again. writeLogs encodes
 * every entry into one buffer with encode. It then creates a new file under a time-stamped name
 * and syncs it to disk. readLogs lists the matching files in name order, decodes each with decode
 * and unlinks it. encode and decode mirror each other, so the next start can read a file this run
 * wrote; only the records survive, and retry counts come back as 0.
 */
#include "file_cache_handler.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLoggingCategory>

#include "common/util/application_paths.h"
#include "common/util/encoding.h"
#include "osapi/files.h"

namespace loggerprocess {

namespace {

Q_LOGGING_CATEGORY(FileCacheHandlerLog, "FileCacheHandler", QtDebugMsg)

constexpr int kCountBytes = 4;
// How many later milliseconds a write tries when its file name is taken.
constexpr int kNameAttempts = 1000;

// Every field of the stamp has a fixed width and the stamp ends in milliseconds, so a retry one
// millisecond later gives a different name.
QString fileNameAt(QDateTime const& time)
{
    return QString("%1_%2.log").arg(FileCacheHandler::kLogCacheFileName, time.toString("yyyyMMdd__hh_mm_ss_zzz"));
}

// Writes the count most significant byte first; for example, 300 (0x0000012C) becomes the bytes
// 0x00 0x00 0x01 0x2C.
void appendCount(QByteArray& bytes, std::uint32_t count)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(static_cast<char>(count >> shift & 0xFF));
}

std::uint32_t readCount(char const* bytes)
{
    // Each byte is cast to unsigned char first, so bytes of 0x80 and above are not sign-extended
    // before the shift.
    auto const byte = [bytes](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

} // namespace

FileCacheHandler::FileCacheHandler(std::filesystem::path folder) : folder_(std::move(folder)) {}

QByteArray FileCacheHandler::encode(std::vector<Entry> const& entries)
{
    QByteArray bytes;
    for (auto const& [records, retries] : entries) {
        QByteArray const text = QJsonDocument(records.object()).toJson(QJsonDocument::Compact);
        appendCount(bytes, static_cast<std::uint32_t>(text.size()));
        bytes.append(text);
    }
    return bytes;
}

std::vector<FileCacheHandler::Entry> FileCacheHandler::decode(QByteArray const& bytes, QString const& fileName)
{
    std::vector<Entry> entries;
    qsizetype offset = 0;
    // A cut-off length prefix or body ends the loop, since nothing after it can be framed. A body
    // that parses to something other than an object is only skipped, because its length still
    // marks where the next record starts.
    while (offset < bytes.size()) {
        if (bytes.size() - offset < kCountBytes) {
            qCWarning(FileCacheHandlerLog) << "Skipping a record cut short in cache file" << fileName;
            break;
        }
        std::uint32_t const count = readCount(bytes.constData() + offset);
        offset += kCountBytes;
        // The comparison is done in 64 bits, so a huge count read from a damaged file cannot wrap
        // around and pass.
        if (count > static_cast<std::uint64_t>(bytes.size() - offset)) {
            qCWarning(FileCacheHandlerLog) << "Skipping a record cut short in cache file" << fileName;
            break;
        }
        QJsonParseError error{};
        auto const document = QJsonDocument::fromJson(bytes.mid(offset, static_cast<int>(count)), &error);
        offset += count;
        if (!document.isObject()) {
            qCWarning(FileCacheHandlerLog) << "Skipping a record that is no JSON object in cache file" << fileName
                                           << error.errorString();
            continue;
        }
        entries.emplace_back(JsonDataTypes::JsonRecords(document.object()), 0);
    }
    return entries;
}

bool FileCacheHandler::writeLogs(std::vector<Entry> const& entries, QDateTime const& now) const
{
    // No entries means success with no file created.
    if (entries.empty())
        return true;
    if (!std::filesystem::is_directory(folder_))
        common::util::createAndSetFullAccessRightsToDirectory(common::util::toWideString(folder_.string()));

    QByteArray const bytes = encode(entries);
    // Each attempt shifts the stamp one millisecond further. If the name for ...123 ms exists,
    // attempt 1 tries ...124; after 1000 taken names the write gives up.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        auto const path = folder_ / fileNameAt(now.addMSecs(attempt)).toStdString();
        std::error_code error;
        auto descriptor = osapi::openOwnFile(path, O_WRONLY | O_CREAT | O_EXCL, 0600, error);
        // Only an existing name moves on to the next one; any other open error ends the write.
        if (error == std::errc::file_exists)
            continue;
        if (error) {
            qCWarning(FileCacheHandlerLog) << "Couldn't open file with name:" << kLogCacheFileName
                                           << QString::fromStdString(error.message());
            return false;
        }
        // The raw descriptor is kept before release() hands it to QFile, because fsync needs it
        // and QFile closes it itself.
        int const fd = descriptor.get();
        QFile file;
        // The && chain stops at the first failed step: open, full write, flush of Qt's buffer,
        // fsync. A partial file is then unlinked so the next start does not decode a truncated
        // one.
        bool const written = file.open(descriptor.release(), QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) &&
                             file.write(bytes) == bytes.size() && file.flush() && ::fsync(fd) == 0;
        file.close();
        if (!written) {
            qCWarning(FileCacheHandlerLog) << "Couldn't write cache file" << QString::fromStdString(path.string());
            ::unlink(path.c_str());
            return false;
        }
        qCInfo(FileCacheHandlerLog) << "Cached" << entries.size() << "request(s) in"
                                    << QString::fromStdString(path.filename().string());
        return true;
    }
    qCWarning(FileCacheHandlerLog) << "Couldn't open file with name:" << kLogCacheFileName << "every name is taken";
    return false;
}

std::vector<FileCacheHandler::Entry> FileCacheHandler::readLogs() const
{
    QDir const folder(QString::fromStdString(folder_.string()));
    QStringList const names = folder.entryList({QString("%1*.log").arg(kLogCacheFileName)}, QDir::Files,
                                               QDir::Name | QDir::IgnoreCase);
    if (names.isEmpty()) {
        qCInfo(FileCacheHandlerLog) << "No logs were cached before.";
        return {};
    }

    std::vector<Entry> entries;
    for (QString const& name : names) {
        auto const path = folder_ / name.toStdString();
        std::error_code error;
        auto const descriptor = osapi::openOwnFile(path, O_RDONLY, 0, error);
        std::string content;
        if (!error)
            content = osapi::readUpTo(descriptor.get(), std::numeric_limits<std::size_t>::max(), error);
        if (error) {
            qCWarning(FileCacheHandlerLog) << "Couldn't open cache file with name:" << name
                                           << QString::fromStdString(error.message());
            // The file stays in place for a later start.
            continue;
        }
        auto records = decode(QByteArray::fromStdString(content), name);
        std::move(records.begin(), records.end(), std::back_inserter(entries));
        // The file is removed even when decode skipped records in it, so a damaged file is not
        // read again.
        if (::unlink(path.c_str()) != 0)
            qCWarning(FileCacheHandlerLog) << "Could not remove file after reading it:" << name;
    }
    return entries;
}

} // namespace loggerprocess
