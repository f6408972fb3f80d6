/*
 * Checks the two file writers on real files in a temporary folder: saveContentToFile writes text
 * and a trailing line break, and createRestrictedFileWithContent writes bytes into a file with
 * mode 0600. Both must replace what was there, and both return false when the parent folder is
 * missing.
 */
#include "common/util/files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

using namespace common::util;

TEST(SaveContentToFile, WritesTheTextAndALineBreak)
{
    fixtures::TempDir dir;
    EXPECT_TRUE(saveContentToFile(dir / "one", "x"));
    EXPECT_EQ(fixtures::readFile(dir / "one"), "x\n");

    fixtures::writeFile(dir / "long", "a much longer old content");
    // The input holds an embedded zero; only the part before it is written, and the longer old
    // content is truncated.
    EXPECT_TRUE(saveContentToFile(dir / "long", std::string("cut\0here", 8)));
    EXPECT_EQ(fixtures::readFile(dir / "long"), "cut\n");

    EXPECT_FALSE(saveContentToFile("", "x"));
    EXPECT_FALSE(saveContentToFile(dir / "missing" / "file", "x"));
}

namespace {

// True only when the folder holds exactly one entry with this name; the final increment check
// catches a leftover temporary file.
bool onlyEntryIn(std::filesystem::path const& dir, std::string const& name)
{
    auto it = std::filesystem::directory_iterator(dir);
    return it != std::filesystem::directory_iterator() && it->path().filename() == name &&
           ++it == std::filesystem::directory_iterator();
}

} // namespace

TEST(CreateRestrictedFile, ReplacesAnyEarlierFileWithAPrivateOne)
{
    fixtures::TempDir dir;
    const auto path = dir / "token";
    // Length given explicitly, so the embedded zero is part of the content written.
    const std::string secret("new\0content", 11);

    // An earlier, readable file: afterwards only the new content, private.
    fixtures::writeFile(path, "an older and longer content");
    ::chmod(path.c_str(), 0644);
    EXPECT_TRUE(createRestrictedFileWithContent(path, secret));
    EXPECT_EQ(fixtures::readFile(path), secret);
    EXPECT_EQ(fixtures::fileMode(path), 0600u);
    EXPECT_TRUE(onlyEntryIn(dir.path(), "token")); // no temporary file left

    // A link at the name is replaced, not followed.
    const auto target = dir / "target";
    fixtures::writeFile(target, "keep");
    std::filesystem::remove(path);
    // The link points at an existing file whose content must survive the write.
    std::filesystem::create_symlink(target, path);
    EXPECT_TRUE(createRestrictedFileWithContent(path, std::string_view("mine")));
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(fixtures::readFile(path), "mine");
    EXPECT_EQ(fixtures::readFile(target), "keep");

    // An empty span still creates an empty file.
    EXPECT_TRUE(createRestrictedFileWithContent(dir / "empty", std::span<const char>()));
    EXPECT_EQ(fixtures::readFile(dir / "empty"), "");
    EXPECT_FALSE(createRestrictedFileWithContent(dir / "missing/token", std::string_view("x")));
}

