#pragma once
// The crash-report database: one folder that holds the reports of one client
// and its settings.
//
//   <database>/settings     the settings (see Settings), mode 0600
//   <database>/new/         reports being written (temporary files)
//   <database>/completed/   finished reports not uploaded yet ("<id>.report")
//   <database>/uploaded/    reports the upload address has accepted
//
// The folders are made with mode 0700 and the files with 0600: reports hold
// memory of the crashed process. A report is written into new/, flushed and
// renamed into completed/, so a reader sees it whole or not at all; a
// successful upload moves it on into uploaded/. A report whose upload failed
// stays in completed/ (pending) and is offered again after the next crash.
//
// The client side and the handler program may use one database at the same
// time: every change is a rename or an atomic file replacement.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crashpad {

// The database's settings, kept in "<database>/settings" as lines
// "<name> <value>"; today only "uploads-enabled 0|1". Every change replaces
// the file atomically, so the handler reads either the old or the new state.
class Settings {
public:
    explicit Settings(std::filesystem::path file);

    // False when the setting could not be stored.
    bool SetUploadsEnabled(bool enabled);
    // Empty when the file cannot be read or holds no valid setting.
    std::optional<bool> GetUploadsEnabled() const;

private:
    std::filesystem::path file_;
};

struct ReportFile {
    std::string id;              // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower-case hex
    std::filesystem::path path;  // the report's file
};

class CrashReportDatabase {
public:
    // Opens the database in `folder`, creating the folder (with its parents)
    // and its structure when missing, and the settings with uploads disabled.
    // Null when the folder or its structure cannot be made.
    static std::unique_ptr<CrashReportDatabase> Initialize(std::filesystem::path const& folder);

    // The settings; null when they could not be made.
    Settings* GetSettings();

    std::filesystem::path const& folder() const { return folder_; }

    // A fresh report id.
    static std::string NewReportId();
    // Writes `content` as the report `id` into completed/ (see above); false
    // when it could not be written or the id is taken or malformed.
    bool WriteCompletedReport(std::string const& id, std::string_view content);

    // Finished reports still to be uploaded, and those uploaded, oldest first
    // by their file times (reports of one clock tick in any order).
    std::vector<ReportFile> PendingReports() const;
    std::vector<ReportFile> UploadedReports() const;

    // Moves a pending report into uploaded/.
    bool MarkUploaded(std::string const& id);

private:
    explicit CrashReportDatabase(std::filesystem::path folder);

    std::filesystem::path folder_;
    std::unique_ptr<Settings> settings_;
};

} // namespace crashpad
