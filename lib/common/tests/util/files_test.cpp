#include "common/util/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

bool onlyEntryIn(std::filesystem::path const& dir, std::string const& name)
{
    auto it = std::filesystem::directory_iterator(dir);
    return it != std::filesystem::directory_iterator() && it->path().filename() == name &&
           ++it == std::filesystem::directory_iterator();
}

// A regular file that belongs to another user: made so when we can, else one
// of the system's.
std::filesystem::path foreignFile(fixtures::TempDir const& dir)
{
    if (::geteuid() != 0)
        return "/etc/passwd";
    const auto path = dir / "foreign";
    fixtures::writeFile(path, "theirs");
    EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    return path;
}

} // namespace

TEST(CreateRestrictedFile, ReplacesAnyEarlierFileWithAPrivateOne)
{
    fixtures::TempDir dir;
    const auto path = dir / "token";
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
    std::filesystem::create_symlink(target, path);
    EXPECT_TRUE(createRestrictedFileWithContent(path, std::string_view("mine")));
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(fixtures::readFile(path), "mine");
    EXPECT_EQ(fixtures::readFile(target), "keep");

    EXPECT_TRUE(createRestrictedFileWithContent(dir / "empty", std::span<const char>()));
    EXPECT_EQ(fixtures::readFile(dir / "empty"), "");
    EXPECT_FALSE(createRestrictedFileWithContent(dir / "missing/token", std::string_view("x")));
}

TEST(OpenOwnFile, AcceptsOnlyARegularFileOfOurOwn)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "own", "mine");
    std::filesystem::create_symlink(dir / "own", dir / "link");
    std::filesystem::create_directory(dir / "folder");

    struct Case {
        std::filesystem::path path;
        int flags;
        int error; // 0: opens
    };
    const Case cases[] = {
        {dir / "own", O_RDONLY, 0},
        {dir / "created", O_WRONLY | O_CREAT, 0},
        {dir / "link", O_RDONLY, ELOOP},
        {dir / "folder", O_RDONLY, EPERM},
        {foreignFile(dir), O_RDONLY, EPERM},
        {dir / "absent", O_RDONLY, ENOENT},
    };
    for (auto const& c : cases) {
        const auto opened = openOwnFile(c.path, c.flags);
        if (c.error == 0) {
            ASSERT_TRUE(opened.has_value()) << c.path;
            EXPECT_TRUE(::fcntl(*opened, F_GETFD) & FD_CLOEXEC);
            ::close(*opened);
        } else {
            ASSERT_FALSE(opened.has_value()) << c.path;
            EXPECT_EQ(opened.error().value(), c.error) << c.path;
        }
    }
}
