/*
 * Stores crash reports as "<id>.report" files under one folder with three subfolders: a report is
 * written in "new", renamed into "completed" once whole, and renamed again into "uploaded" by
 * MarkUploaded. A report moves between folders by a single rename followed by a sync of the target
 * folder, never by copying. A Settings object keeps the uploads-enabled flag in its own small file
 * beside the subfolders, and the listing methods read the folder contents afresh on each call.
 */
#include "crashpad/crash_report_database.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "file_io.h"

namespace crashpad {

namespace {

constexpr const char* kNewFolder = "new";
constexpr const char* kCompletedFolder = "completed";
constexpr const char* kUploadedFolder = "uploaded";
constexpr const char* kReportExtension = ".report";
constexpr unsigned kFolderMode = 0700;

// Skips anything that is not a regular "<report id>.report" file; a listing error ends the scan
// with what was found so far. Oldest write time comes first, ties broken by id, so the order is
// stable.
std::vector<ReportFile> reportsIn(std::filesystem::path const& folder)
{
    struct Found {
        ReportFile report;
        std::filesystem::file_time_type time;
    };
    std::vector<Found> found;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const auto& path = it->path();
        const std::string id = path.stem().string();
        if (path.extension() != kReportExtension || !io::isReportId(id) || !it->is_regular_file(ec))
            continue;
        found.push_back({{id, path}, it->last_write_time(ec)});
    }
    std::sort(found.begin(), found.end(), [](Found const& a, Found const& b) {
        return a.time != b.time ? a.time < b.time : a.report.id < b.report.id;
    });
    std::vector<ReportFile> reports;
    for (auto& f : found)
        reports.push_back(std::move(f.report));
    return reports;
}

} // namespace

Settings::Settings(std::filesystem::path file) : file_(std::move(file)) {}

// Replaced atomically, so a reader sees either the old or the new flag, never a half-written file.
bool Settings::SetUploadsEnabled(bool enabled)
{
    return io::writeFileAtomic(file_, enabled ? "uploads-enabled 1\n" : "uploads-enabled 0\n");
}

std::optional<bool> Settings::GetUploadsEnabled() const
{
    // Reads at most 4096 bytes; the first "uploads-enabled" line with 0 or 1 wins, and a missing,
    // unreadable or unrecognised file gives nullopt.
    const auto content = io::readFile(file_, 4096);
    if (!content)
        return std::nullopt;
    std::istringstream lines(*content);
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "uploads-enabled 1")
            return true;
        if (line == "uploads-enabled 0")
            return false;
    }
    return std::nullopt;
}

CrashReportDatabase::CrashReportDatabase(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::unique_ptr<CrashReportDatabase> CrashReportDatabase::Initialize(std::filesystem::path const& folder)
{
    if (folder.empty())
        return nullptr;
    std::error_code ec;
    // Errors creating the parent are not checked here; makeFolder below decides by whether the
    // folder really exists.
    if (folder.has_parent_path())
        std::filesystem::create_directories(folder.parent_path(), ec);
    if (!io::makeFolder(folder, kFolderMode))
        return nullptr;
    for (const char* sub : {kNewFolder, kCompletedFolder, kUploadedFolder})
        if (!io::makeFolder(folder / sub, kFolderMode))
            return nullptr;

    std::unique_ptr<CrashReportDatabase> database(new CrashReportDatabase(folder));
    // The test below is whether the optional holds a value, not the flag itself, so a stored 0
    // also keeps the existing file.
    auto settings = std::make_unique<Settings>(folder / "settings");
    // A fresh database starts with uploads disabled; a damaged settings file is made anew.
    if (settings->GetUploadsEnabled() || settings->SetUploadsEnabled(false))
        database->settings_ = std::move(settings);
    // When the settings file can be neither read nor written, the database is still returned and
    // GetSettings then gives null.
    return database;
}

Settings* CrashReportDatabase::GetSettings()
{
    return settings_.get();
}

std::string CrashReportDatabase::NewReportId()
{
    return io::randomId();
}

bool CrashReportDatabase::WriteCompletedReport(std::string const& id, std::string_view content)
{
    // Refuses ids not shaped like NewReportId's output, which also keeps path separators out of
    // the file names.
    if (!io::isReportId(id))
        return false;
    const std::string name = id + kReportExtension;
    const auto temporary = folder_ / kNewFolder / name;
    const auto completed = folder_ / kCompletedFolder / name;
    std::error_code ec;
    // An id already completed or uploaded is refused rather than overwritten.
    if (std::filesystem::exists(completed, ec) || std::filesystem::exists(folder_ / kUploadedFolder / name, ec))
        return false;
    // Exclusive create: a leftover file of the same name in "new" also makes this fail.
    if (!io::writeNewFile(temporary, content))
        return false;
    // The report appears in "completed" only as a whole file, so PendingReports never lists one
    // half written.
    if (std::rename(temporary.c_str(), completed.c_str()) != 0) {
        std::filesystem::remove(temporary, ec);
        return false;
    }
    io::syncFolder(completed.parent_path());
    return true;
}

std::vector<ReportFile> CrashReportDatabase::PendingReports() const
{
    return reportsIn(folder_ / kCompletedFolder);
}

std::vector<ReportFile> CrashReportDatabase::UploadedReports() const
{
    return reportsIn(folder_ / kUploadedFolder);
}

bool CrashReportDatabase::MarkUploaded(std::string const& id)
{
    if (!io::isReportId(id))
        return false;
    const std::string name = id + kReportExtension;
    const auto from = folder_ / kCompletedFolder / name;
    const auto to = folder_ / kUploadedFolder / name;
    // Fails when the report is not in "completed", e.g. it was already marked or never written.
    if (std::rename(from.c_str(), to.c_str()) != 0)
        return false;
    io::syncFolder(to.parent_path());
    return true;
}

} // namespace crashpad
