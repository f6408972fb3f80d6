/*
 * Tests handing secret values from a parent to a child through a file. SecretParamsFile::create
 * writes the values to a new owner-only file in a given folder. openSecretParamsFile reads that
 * file back from the path given after -SecretParamsFile on the child's command line. The tests
 * check the file's name, permissions and read-only layer, and that it is removed with its owner;
 * links, missing files, looser permissions and an absent option all give nullptr.
 */
#include "service-runtime/params/secret_params_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "service-runtime/params/command_line_params.h"
#include "fixtures/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Builds the command line a child would receive, with the file named after -SecretParamsFile, and
// asks for the layer read from it.
std::unique_ptr<common::IParams> openNamed(fs::path const& path)
{
    common::CommandLineParams commandLine({"child", "-SecretParamsFile", path.string()},
                                          common::IParams::AccessLevel::ReadRemove);
    return common::openSecretParamsFile(commandLine);
}

} // namespace

TEST(SecretParamsFile, TheChildReadsWhatTheParentWroteToAPrivateFileThatGoesWithIt)
{
    fixtures::TempDir dir;
    fs::path path;
    {
        auto file = common::SecretParamsFile::create(dir.path(), "LoggerProcess",
                                                     {{"MonitoringApiKey", "k3y"}, {"Salt", "0123456789abcdef"}});
        ASSERT_NE(file, nullptr);
        path = file->path();
        EXPECT_EQ(path.parent_path(), dir.path());
        EXPECT_TRUE(path.filename().string().starts_with("LoggerProcess."));
        // Masking with perms::all drops the file-type bits, so only the permission bits are
        // compared with owner read and write.
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

        auto layer = openNamed(path);
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->accessLevel(), common::IParams::AccessLevel::ReadOnly);
        EXPECT_EQ(layer->getValue("MonitoringApiKey", {}), "k3y");
        EXPECT_EQ(layer->getValue("Salt", {}), "0123456789abcdef");

        auto second = common::SecretParamsFile::create(dir.path(), "LoggerProcess", {{"A", "b"}});
        ASSERT_NE(second, nullptr);
        EXPECT_NE(second->path(), path) << "each file has a name of its own";
    }
    // Leaving the block destroys both owners, and their files must go with them.
    EXPECT_FALSE(fs::exists(path));
    // An empty set of values creates no file.
    EXPECT_EQ(common::SecretParamsFile::create(dir.path(), "LoggerProcess", {}), nullptr);
}

TEST(SecretParamsFile, TheChildRefusesFilesOthersCouldReadOrReplace)
{
    fixtures::TempDir dir;
    auto file = common::SecretParamsFile::create(dir.path(), "Child", {{"Encrypted", "blob"}});
    ASSERT_NE(file, nullptr);

    const fs::path link = dir / "link.json";
    // A link to a valid file is refused, and so is a path that does not exist.
    fs::create_symlink(file->path(), link);
    EXPECT_EQ(openNamed(link), nullptr);
    EXPECT_EQ(openNamed(dir / "missing.json"), nullptr);

    ::chmod(file->path().c_str(), 0640);
    // Group read access alone is enough for the file to be refused.
    EXPECT_EQ(openNamed(file->path()), nullptr);

    common::CommandLineParams without({"child"}, common::IParams::AccessLevel::ReadRemove);
    EXPECT_EQ(common::openSecretParamsFile(without), nullptr);
}
