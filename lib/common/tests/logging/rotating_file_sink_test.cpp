/*
 * Tests RotatingFileSink directly through a plain spdlog logger whose formatter writes only the
 * message and a line feed, so file sizes equal the bytes the tests count. The tests cover how many
 * files rotation keeps and how large they are, the mode of a new file under different umasks,
 * refusal of a symbolic link or another user's file without changing it, and appending to a file
 * that already exists.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>

#include "common/logging/log_sinks.h"
#include "fixtures/temp_dir.h"

using common::RotatingFileSink;

namespace {

// The formatter goes onto the sink before the logger is built around it, and the "%v" pattern with
// a "\n" ending means each record costs exactly its message length plus one byte.
spdlog::logger loggerFor(std::shared_ptr<RotatingFileSink> sink)
{
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, "\n"));
    return spdlog::logger("rotation", sink);
}

} // namespace

TEST(RotatingFileSink, RotatesAtTheLimitAndKeepsTenFiles)
{
    fixtures::TempDir dir;
    const auto path = dir / "app.log";
    auto logger = loggerFor(std::make_shared<RotatingFileSink>(path, 100, 10));
    // 10 bytes a line (9 characters and a line feed): ten lines fill a file.
    for (int i = 0; i < 150; ++i)
        logger.info("line {:04}", i);

    EXPECT_EQ(fixtures::readFile(path), [] {
        std::string last;
        for (int i = 140; i < 150; ++i)
            last += "line " + std::string(4 - std::to_string(i).size(), '0') + std::to_string(i) + "\n";
        return last;
    }());
    // Each rotated file must hold exactly ten full lines. Rotation happens before a line that
    // would pass 100 bytes, so no file goes over the limit.
    for (std::size_t i = 1; i <= 10; ++i) {
        const auto rotated = RotatingFileSink::rotatedName(path, i);
        ASSERT_TRUE(std::filesystem::exists(rotated)) << rotated;
        EXPECT_EQ(std::filesystem::file_size(rotated), 100u) << rotated;
    }
    EXPECT_FALSE(std::filesystem::exists(RotatingFileSink::rotatedName(path, 11)));
    EXPECT_EQ(RotatingFileSink::rotatedName(path, 1).filename(), "app.1.log");
    // Rotated file 10 is the oldest one kept, so its first line is 0040, the line that follows the
    // 40 lines that were dropped.
    EXPECT_NE(fixtures::readFile(RotatingFileSink::rotatedName(path, 10)).find("line 0040"), std::string::npos);
}

TEST(RotatingFileSink, NewFilesAre0644WhateverTheUmask)
{
    fixtures::TempDir dir;
    const auto path = dir / "app.log";
    // A mask of 0 would allow more permission bits and 077 would remove the group and other bits,
    // yet both must give exactly 0644.
    for (mode_t mask : {mode_t(0), mode_t(077)}) {
        fixtures::ScopedUmask guard(mask);
        // The file is removed first so that each pass creates a new file, since the mode is only
        // decided when the file is created.
        std::filesystem::remove(path);
        auto logger = loggerFor(std::make_shared<RotatingFileSink>(path, 1000, 2));
        logger.info("x");
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u) << "umask " << mask;
    }
}

TEST(RotatingFileSink, RefusesASymbolicLinkAtTheLogPath)
{
    fixtures::TempDir dir;
    const auto target = dir / "elsewhere";
    fixtures::writeFile(target, "keep");
    std::filesystem::create_symlink(target, dir / "app.log");
    // Constructing the sink must throw before it writes anything, and the link's target keeps its
    // content, which the next check confirms.
    EXPECT_THROW(RotatingFileSink(dir / "app.log", 1000, 2), spdlog::spdlog_ex);
    EXPECT_EQ(fixtures::readFile(target), "keep");
}

TEST(RotatingFileSink, RefusesAFileOfAnotherUser)
{
    // Only root can give a file away; as anyone else, another user's file in
    // our folder cannot arise.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs a file that belongs to another user";
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "app.log", "theirs\n");
    // The file is handed to a user other than the effective one, so the sink's ownership check has
    // a foreign owner to reject.
    ASSERT_EQ(::chown((dir / "app.log").c_str(), 65534, 65534), 0);
    EXPECT_THROW(RotatingFileSink(dir / "app.log", 1000, 2), spdlog::spdlog_ex);
    EXPECT_EQ(fixtures::readFile(dir / "app.log"), "theirs\n");
}

TEST(RotatingFileSink, AppendsToAnExistingFile)
{
    fixtures::TempDir dir;
    const auto path = dir / "app.log";
    fixtures::writeFile(path, "old\n");
    auto logger = loggerFor(std::make_shared<RotatingFileSink>(path, 1000, 2));
    // The old content stays at the start of the file and the new line is added after it, so
    // opening the file never truncates it.
    logger.info("new");
    EXPECT_EQ(fixtures::readFile(path), "old\nnew\n");
}
