#pragma once
// The cache files: upload records that one logger could not deliver, kept for
// the next.
//
// A file is named "CachedLogs_<local time yyyyMMdd__hh_mm_ss_zzz>.log" in the
// cache folder ("appdata" in the logger's working folder), written once by a
// final flush and read and deleted by the next start. It holds records one
// after the other, nothing before, between or after them; each is a 32-bit
// big-endian byte count and the record's object as compact UTF-8 JSON text
// (what Qt writes for a QJsonDocument on a QDataStream). A record's retry
// count is not kept.
//
// The folder may be shared with other users' processes (mode 1777): files are
// created afresh, never replacing one, with mode 0600, and only regular files
// of this process's user are read, never through a symbolic link. Lines go
// to the Qt category "FileCacheHandler".

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QDateTime>

#include "json_data_types.h"

namespace loggerprocess {

class FileCacheHandler {
public:
    // A record and how often it was tried.
    using Entry = std::pair<JsonDataTypes::JsonRecords, std::int32_t>;

    static constexpr char kSubFolderName[] = "appdata";
    static constexpr char kLogCacheFileName[] = "CachedLogs";

    explicit FileCacheHandler(std::filesystem::path folder = kSubFolderName);

    // Writes `entries` in order to a new file named after `now` (made when
    // missing, along with the folder); nothing for no entries. A name already
    // taken moves on by a millisecond. False when the file could not be written
    // (the entries are then not kept).
    bool writeLogs(std::vector<Entry> const& entries, QDateTime const& now = QDateTime::currentDateTime()) const;

    // The records of every cache file, file by file in name order (which is
    // the order they were written), each with retry count 0; every file read
    // is deleted. A file that cannot be opened stays for the next start.
    std::vector<Entry> readLogs() const;

    // One file's content for `entries`, and back. Reading skips a record that
    // is cut short or is not a JSON object, with a warning.
    static QByteArray encode(std::vector<Entry> const& entries);
    static std::vector<Entry> decode(QByteArray const& bytes, QString const& fileName);

    std::filesystem::path const& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

} // namespace loggerprocess
