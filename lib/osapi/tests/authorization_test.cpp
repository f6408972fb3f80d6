// The authoriser with fake pkexec and sudo programs: what runs, with which
// arguments, and how their answers become status codes.
#include "osapi/authorization.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class AuthoriserTest : public ::testing::Test {
protected:
    // A shell script at `name` running `body`; its path.
    fs::path script(std::string const& name, std::string const& body) const
    {
        const fs::path path = dir / name;
        fixtures::writeFile(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }

    // What the tool recorded: its arguments, one a line; empty when it did not run.
    std::string recorded() const { return fs::exists(record) ? fixtures::readFile(record) : std::string(); }

    fixtures::TempDir dir;
    const fs::path record = dir / "record";
    const fs::path tool = script("tool", "printf '%s\\n' \"$@\" > '" + record.string() + "'");
    const std::vector<std::string> arguments{"-regsvc", "two words"};
};

} // namespace

TEST_F(AuthoriserTest, StatusFollowsHowTheProgramWasRun)
{
    struct Case {
        const char* name;
        bool root;
        const char* pkexec; // script body, or null for none
        const char* sudo;
        int expected;
        bool toolRuns;
    };
    const Case cases[] = {
        {"root runs the tool itself", true, "exit 127", "exit 1", osapi::kAuthorizationSuccess, true},
        {"pkexec runs it", false, "exec \"$@\"", "exit 1", osapi::kAuthorizationSuccess, true},
        {"pkexec dismissed", false, "exit 126", "exec \"$@\"", osapi::kAuthorizationCanceled, false},
        {"pkexec refused", false, "exit 127", "exec \"$@\"", osapi::kAuthorizationDenied, false},
        {"sudo without pkexec", false, nullptr, "[ \"$1\" = -- ] && shift && exec \"$@\"", osapi::kAuthorizationSuccess,
         true},
        {"sudo refused", false, nullptr, "exit 1", osapi::kAuthorizationDenied, false},
        {"neither", false, nullptr, nullptr, osapi::kAuthorizationDenied, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(record);
        osapi::AuthoriserSettings settings{c.root, c.pkexec ? script("pkexec", c.pkexec) : fs::path(),
                                           c.sudo ? script("sudo", c.sudo) : fs::path()};
        EXPECT_EQ(osapi::createAuthoriser(settings)->executeWithPrivileges(tool, arguments), c.expected);
        EXPECT_EQ(recorded(), c.toolRuns ? "-regsvc\ntwo words\n" : "");
    }
}

TEST_F(AuthoriserTest, AProgramThatCannotRunIsAToolFailure)
{
    struct Case {
        const char* name;
        bool root;
        fs::path tool;
    };
    const Case cases[] = {
        {"relative tool", true, "tool"},
        {"missing tool", true, dir / "missing"},
        {"missing pkexec", false, tool},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        osapi::AuthoriserSettings settings{c.root, dir / "no-pkexec", {}};
        EXPECT_EQ(osapi::createAuthoriser(settings)->executeWithPrivileges(c.tool, arguments),
                  osapi::kAuthorizationToolExecuteFailure);
        EXPECT_EQ(recorded(), "");
    }
}
