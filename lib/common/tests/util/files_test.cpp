#include "common/util/files.h"

#include <cerrno>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

using namespace common::util;

namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text)
{
    return {text.begin(), text.end()};
}

} // namespace

TEST(ReadFile, GivesTheContentOrTheErrno)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "empty", "");
    std::string binary("a\0b\xff", 4);
    fixtures::writeFile(dir / "binary", binary);

    auto empty = readFile(dir / "empty");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    auto content = readFile(dir / "binary");
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(*content, bytesOf(binary));

    auto missing = readFile(dir / "missing");
    ASSERT_TRUE(missing.has_error());
    EXPECT_EQ(missing.error().value(), ENOENT);
    EXPECT_EQ(missing.error().category(), boost::system::system_category());

    auto folder = readFile(dir.path());
    ASSERT_TRUE(folder.has_error());
    EXPECT_EQ(folder.error().value(), EISDIR);
}

TEST(WriteFileAtomic, ReplacesTheFileThroughTheTemporaryName)
{
    fixtures::TempDir dir;
    const auto path = dir / "params.json";
    fixtures::writeFile(path, "old content that is longer");

    auto written = writeFileAtomic(path, std::string_view(R"({"a":"1"})"), ".tmp");
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(fixtures::readFile(path), R"({"a":"1"})");
    EXPECT_FALSE(std::filesystem::exists(dir / "params.json.tmp"));

    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0022, 0u); // never group- or world-writable

    const std::vector<std::uint8_t> empty;
    ASSERT_TRUE(writeFileAtomic(path, empty, ".tmp").has_value());
    EXPECT_EQ(fixtures::readFile(path), "");
}

TEST(WriteFileAtomic, FailuresLeaveTheFileAlone)
{
    fixtures::TempDir dir;
    const auto path = dir / "params.json";
    fixtures::writeFile(path, "kept");

    // A link planted at the temporary name is never followed: it is replaced
    // by a fresh file of our own.
    fixtures::writeFile(dir / "elsewhere", "victim");
    std::filesystem::create_symlink(dir / "elsewhere", dir / "params.json.tmp");
    ASSERT_TRUE(writeFileAtomic(path, std::string_view("new"), ".tmp").has_value());
    EXPECT_EQ(fixtures::readFile(dir / "elsewhere"), "victim");
    EXPECT_EQ(fixtures::readFile(path), "new");
    fixtures::writeFile(path, "kept");

    auto noFolder = writeFileAtomic(dir / "missing" / "x.json", std::string_view("new"), ".tmp");
    ASSERT_TRUE(noFolder.has_error());
    EXPECT_EQ(noFolder.error().value(), ENOENT);

    // The rename cannot replace a folder.
    std::filesystem::create_directories(dir / "folder" / "child");
    auto overFolder = writeFileAtomic(dir / "folder", std::string_view("new"), ".tmp");
    ASSERT_TRUE(overFolder.has_error());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
}

TEST(SaveContentToFile, WritesTheTextAndALineBreak)
{
    fixtures::TempDir dir;
    EXPECT_TRUE(saveContentToFile(dir / "one", "x"));
    EXPECT_EQ(fixtures::readFile(dir / "one"), "x\n");

    fixtures::writeFile(dir / "long", "a much longer old content");
    EXPECT_TRUE(saveContentToFile(dir / "long", std::string("cut\0here", 8)));
    EXPECT_EQ(fixtures::readFile(dir / "long"), "cut\n");

    EXPECT_FALSE(saveContentToFile("", "x"));
    EXPECT_FALSE(saveContentToFile(dir / "missing" / "file", "x"));
}
