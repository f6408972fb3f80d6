/*
 * Tests the crash report database. Initialize must build a private folder with new, completed and
 * uploaded subfolders plus a settings file, and it must refuse paths blocked by files or left
 * empty. Settings must persist on disk and be re-read. Reports are written once under unique ids
 * and move from pending to uploaded. Listings skip anything that is not a regular "<id>.report"
 * file.
 */
#include "crashpad/crash_report_database.h"

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

using crashpad::CrashReportDatabase;

namespace {

} // namespace

TEST(CrashReportDatabase, InitializeMakesThePrivateStructureWithUploadsDisabled)
{
    fixtures::TempDir temp;
    // "parent" does not exist yet, so Initialize has to create the intermediate folder as well.
    const auto folder = temp / "parent" / "AppCrashReportDB";
    auto database = CrashReportDatabase::Initialize(folder);
    ASSERT_TRUE(database);
    EXPECT_EQ(database->folder(), folder);
    for (auto const& sub : {folder, folder / "new", folder / "completed", folder / "uploaded"})
        EXPECT_EQ(fixtures::fileMode(sub), 0700u) << sub;
    EXPECT_EQ(fixtures::fileMode(folder / "settings"), 0600u);
    ASSERT_NE(database->GetSettings(), nullptr);
    // A fresh database reports false, not an empty optional.
    EXPECT_EQ(database->GetSettings()->GetUploadsEnabled(), false);
}

TEST(CrashReportDatabase, SettingsPersistAcrossOpenings)
{
    fixtures::TempDir temp;
    // The first database object is dropped at once, so the value can only come back by being
    // written to the settings file.
    ASSERT_TRUE(CrashReportDatabase::Initialize(temp / "db")->GetSettings()->SetUploadsEnabled(true));
    auto reopened = CrashReportDatabase::Initialize(temp / "db");
    EXPECT_EQ(reopened->GetSettings()->GetUploadsEnabled(), true);
    EXPECT_EQ(fixtures::readFile(temp / "db" / "settings"), "uploads-enabled 1\n");

    // A damaged settings file is made anew, uploads disabled.
    fixtures::writeFile(temp / "db" / "settings", "garbage");
    // The already open object sees the damage, so the value is read from the file on every call
    // rather than cached.
    EXPECT_EQ(reopened->GetSettings()->GetUploadsEnabled(), std::nullopt);
    // Opening again rewrites the damaged file with uploads disabled.
    EXPECT_EQ(CrashReportDatabase::Initialize(temp / "db")->GetSettings()->GetUploadsEnabled(), false);
}

TEST(CrashReportDatabase, InitializeFailsWhenTheFolderCannotBeMade)
{
    fixtures::TempDir temp;
    fixtures::writeFile(temp / "file", "x");
    // The three cases are: the path is a file, its parent is a file, and the path is empty.
    EXPECT_FALSE(CrashReportDatabase::Initialize(temp / "file"));
    EXPECT_FALSE(CrashReportDatabase::Initialize(temp / "file" / "db"));
    EXPECT_FALSE(CrashReportDatabase::Initialize(""));
    // A file where a part of the structure belongs.
    std::filesystem::create_directory(temp / "db");
    fixtures::writeFile(temp / "db" / "completed", "x");
    EXPECT_FALSE(CrashReportDatabase::Initialize(temp / "db"));
}

TEST(CrashReportDatabase, ReportsMoveFromPendingToUploaded)
{
    fixtures::TempDir temp;
    auto database = CrashReportDatabase::Initialize(temp / "db");
    const auto first = CrashReportDatabase::NewReportId();
    const auto second = CrashReportDatabase::NewReportId();
    ASSERT_NE(first, second);
    ASSERT_TRUE(database->WriteCompletedReport(first, "one"));
    ASSERT_TRUE(database->WriteCompletedReport(second, "two"));
    // The same id is refused a second time.
    EXPECT_FALSE(database->WriteCompletedReport(first, "again")) << "an id names one report";
    // A string that is not a report id is refused, so no write can reach outside the completed
    // folder.
    EXPECT_FALSE(database->WriteCompletedReport("../escape", "x"));

    auto pending = database->PendingReports();
    ASSERT_EQ(pending.size(), 2u);
    if (pending[0].id != first)
        std::swap(pending[0], pending[1]); // written within one clock tick: either order
    EXPECT_EQ(pending[0].id, first);
    EXPECT_EQ(pending[0].path, temp / "db" / "completed" / (first + ".report"));
    EXPECT_EQ(fixtures::readFile(pending[0].path), "one");
    EXPECT_EQ(fixtures::fileMode(pending[0].path), 0600u);
    EXPECT_TRUE(std::filesystem::is_empty(temp / "db" / "new"));

    ASSERT_TRUE(database->MarkUploaded(first));
    // The second mark fails because the report is no longer pending.
    EXPECT_FALSE(database->MarkUploaded(first));
    EXPECT_FALSE(database->MarkUploaded("not-an-id"));
    ASSERT_EQ(database->PendingReports().size(), 1u);
    EXPECT_EQ(database->PendingReports()[0].id, second);
    ASSERT_EQ(database->UploadedReports().size(), 1u);
    EXPECT_EQ(fixtures::readFile(database->UploadedReports()[0].path), "one");
    // An id stays taken after upload, so the uniqueness rule covers the uploaded folder too.
    EXPECT_FALSE(database->WriteCompletedReport(first, "again")) << "also once uploaded";
}

TEST(CrashReportDatabase, ListingsIgnoreForeignFiles)
{
    fixtures::TempDir temp;
    auto database = CrashReportDatabase::Initialize(temp / "db");
    // These are a wrong extension, a name that is not an id, and a folder bearing a valid id name.
    // None of them counts as a report.
    fixtures::writeFile(temp / "db" / "completed" / "notes.txt", "x");
    fixtures::writeFile(temp / "db" / "completed" / "zz.report", "x");
    std::filesystem::create_directory(temp / "db" / "completed" / (CrashReportDatabase::NewReportId() + ".report"));
    EXPECT_TRUE(database->PendingReports().empty());
}
