// The URL opener and the system restart with recording programs in place of
// xdg-open and systemctl: which addresses are opened, the argument vectors,
// whose identity the programs run with, and how failures are reported.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"
#include "osapi/file_revealer.h"
#include "osapi/system_restart.h"
#include "osapi/url_opener.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A user with no rights of ours (the usual "nobody").
constexpr std::uint32_t kOtherUser = 65534;

// Each test gets its own temporary folder with a recording script in it, and a console callback
// that reads consoleUser each time it is called. A test can therefore change consoleUser between
// calls without rebuilding the callback or the object that holds it.
class ConsoleProgramsTest : public ::testing::Test {
protected:
    ConsoleProgramsTest()
    {
        // Programs that run as another user write their record here too.
        fs::permissions(dir.path(), fs::perms::all);
    }

    // What the program recorded: "<uid> <home> <arguments...>" a line.
    std::string recorded() const { return fs::exists(record) ? fixtures::readFile(record) : std::string(); }

    // A detached program records on its own time.
    std::string awaitRecord() const
    {
        fixtures::eventually([&] { return !recorded().empty(); });
        return recorded();
    }

    // What a program run as this process sees as its home.
    static std::string home()
    {
        // A null HOME turns into an empty string, so the expected line becomes "<uid>
        // <arguments>" with two spaces instead of failing to build.
        const char* value = std::getenv("HOME");
        return value ? value : "";
    }

    // Effective uid and gid, so running the program as this user needs no change of identity.
    osapi::ConsoleUser self() const { return {"me", static_cast<std::uint32_t>(::geteuid()), ::getegid()}; }

    fixtures::TempDir dir;
    // Members are initialised in declaration order, so dir exists before record is formed, and
    // record is set before its path is spliced into the script text below.
    const fs::path record = dir / "record";
    // The script appends one line per run and exits with EXIT_STATUS, or 0 when it is unset; the
    // restart test sets it to 1 to make the program report a failure.
    const fs::path program = fixtures::writeScript(
        dir / "program", "echo \"$(id -u) $HOME $*\" >> '" + record.string() + "'\nexit ${EXIT_STATUS:-0}");
    std::optional<osapi::ConsoleUser> consoleUser = self();
    // Captures this, so it sees later assignments to consoleUser, including the reset in the
    // restart test, which reuses one restart object.
    std::function<std::optional<osapi::ConsoleUser>()> console = [this] { return consoleUser; };
};

// Accepted: only http and https, with the scheme in any case, a "//" and a non-empty host.
// Rejected: a missing "//", an empty host, a space or newline anywhere, and a leading '-'.
TEST(UrlOpenerAddresses, OnlyWebAddressesWithAHost)
{
    struct Case {
        const char* url;
        bool web;
    };
    const Case cases[] = {
        {"http://example.com", true},
        {"https://example.com/chat?id=1#end", true},
        {"HTTPS://Example.com/", true},
        {"https://127.0.0.1:8443/x", true},
        {"file:///etc/passwd", false},
        {"smb://server/share", false},
        {"customscheme://open", false},
        {"javascript:alert(1)", false},
        {"https:example.com", false},
        {"https://", false},
        {"https:///path", false},
        {"http://exa mple.com", false},
        {"http://example.com/\nline", false},
        {"-https://example.com", false},
        {"", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(osapi::isWebUrl(c.url), c.web) << c.url;
}

TEST_F(ConsoleProgramsTest, OpensAWebAddressAsTheConsoleUserWithOneArgument)
{
    auto opener = osapi::createUrlOpener({program, console});
    // A false error code means success. The "$(id)" and "&" reach the record unchanged, so no
    // shell on the way expands them.
    EXPECT_FALSE(opener->openUrl("https://chat.example/x?a=1&b=$(id)"));
    // The opener does not wait for the program, so the record is polled for instead of read at
    // once.
    EXPECT_EQ(awaitRecord(), std::to_string(::geteuid()) + " " + home() +
                                 " https://chat.example/x?a=1&b=$(id)\n");
}

TEST_F(ConsoleProgramsTest, RefusesWhatItMayNotOpen)
{
    struct Case {
        const char* name;
        std::string url;
        std::optional<osapi::ConsoleUser> user;
        std::errc expected;
    };
    const Case cases[] = {
        {"a local file", "file:///etc/passwd", self(), std::errc::invalid_argument},
        {"a custom scheme", "helper://run", self(), std::errc::invalid_argument},
        {"nobody at the console", "https://example.com", std::nullopt, std::errc::no_such_device_or_address},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        consoleUser = c.user;
        EXPECT_EQ(osapi::createUrlOpener({program, console})->openUrl(c.url), std::make_error_code(c.expected));
    }
    // A non-root process cannot run the program as another uid and gets operation_not_permitted;
    // the root case is covered by the last test.
    if (::geteuid() != 0) {
        consoleUser = osapi::ConsoleUser{"other", kOtherUser, kOtherUser};
        EXPECT_EQ(osapi::createUrlOpener({program, console})->openUrl("https://example.com"),
                  std::make_error_code(std::errc::operation_not_permitted));
    }
    // Gives any wrongly started detached program time to write before the test checks that nothing
    // ran.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorded(), "");

    consoleUser = self();
    // Compared with == against the errc, so any error code equivalent to ENOENT passes, whatever
    // its category.
    EXPECT_TRUE(osapi::createUrlOpener({dir / "missing", console})->openUrl("https://example.com") ==
                std::errc::no_such_file_or_directory);
}

TEST_F(ConsoleProgramsTest, RevealsAFileByOpeningItsFolder)
{
    fs::create_directories(dir / "Downloads");
    // The ".." is resolved: the record shows the containing folder dir/Downloads, not the file or
    // the unnormalised path.
    EXPECT_FALSE(osapi::createFileRevealer({program, console})->revealFile(dir / "Downloads/../Downloads/files.zip"));
    EXPECT_EQ(awaitRecord(), std::to_string(::geteuid()) + " " + home() + " " + (dir / "Downloads").string() + "\n");

    // Clears the successful run's line so the refusal cases below can be checked against an empty
    // record.
    fs::remove(record);
    struct Case {
        const char* name;
        fs::path file;
        std::optional<osapi::ConsoleUser> user;
        std::errc expected;
    };
    const Case cases[] = {
        {"a relative path", "Downloads/files.zip", self(), std::errc::invalid_argument},
        {"a missing folder", dir / "missing/files.zip", self(), std::errc::no_such_file_or_directory},
        {"nobody at the console", dir / "Downloads/files.zip", std::nullopt, std::errc::no_such_device_or_address},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        consoleUser = c.user;
        EXPECT_EQ(osapi::createFileRevealer({program, console})->revealFile(c.file), std::make_error_code(c.expected));
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorded(), "");
}

TEST_F(ConsoleProgramsTest, RestartAsksTheServiceManagerAndReportsItsAnswer)
{
    auto restart = osapi::createSystemRestart({program, console});
    // Restart waits for the program, so the record is read directly without polling; its single
    // argument is "reboot".
    EXPECT_FALSE(restart->restart());
    EXPECT_EQ(recorded(), std::to_string(::geteuid()) + " " + home() + " reboot\n");

    // Nobody at the console: the request is made all the same.
    fs::remove(record);
    consoleUser.reset();
    EXPECT_FALSE(restart->restart());
    EXPECT_EQ(recorded(), std::to_string(::geteuid()) + " " + home() + " reboot\n");

    // The environment variable is inherited by the program, which then exits 1. The error carries
    // that exit status as its value in restartCategory.
    fixtures::ScopedEnv refused("EXIT_STATUS", "1");
    const auto error = restart->restart();
    EXPECT_EQ(error.category(), osapi::restartCategory());
    EXPECT_EQ(error.value(), 1);

    EXPECT_TRUE(osapi::createSystemRestart({dir / "missing", console})->restart() ==
                std::errc::no_such_file_or_directory);
}

TEST_F(ConsoleProgramsTest, ARootProcessRunsThemAsTheConsoleUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only a root process acts for another user";
    consoleUser = osapi::ConsoleUser{"other", kOtherUser, kOtherUser};
    ASSERT_FALSE(osapi::createUrlOpener({program, console})->openUrl("https://example.com/"));
    const auto opened = awaitRecord();
    // Only the uid prefix is checked; the HOME the program sees as the other user is not pinned
    // down.
    EXPECT_EQ(opened.substr(0, opened.find(' ')), std::to_string(kOtherUser)) << opened;
    EXPECT_NE(opened.find(" https://example.com/\n"), std::string::npos) << opened;

    fs::remove(record);
    ASSERT_FALSE(osapi::createSystemRestart({program, console})->restart());
    EXPECT_EQ(recorded().substr(0, recorded().find(' ')), std::to_string(kOtherUser));
}

} // namespace
