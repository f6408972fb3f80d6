// The authoriser with fake pkexec and sudo programs: what runs, with which
// arguments, and how their answers become status codes.
#include "osapi/authorization.h"

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder. In it, the "tool" script overwrites `record` with its
// arguments, so the record's presence shows whether the tool ran at all.
class AuthoriserTest : public ::testing::Test {
protected:
    // A shell script at `name` running `body`; its path.
    fs::path script(std::string const& name, std::string const& body) const
    {
        return fixtures::writeScript(dir / name, body);
    }

    // What the tool recorded: its arguments, one a line; empty when it did not run.
    std::string recorded() const { return fs::exists(record) ? fixtures::readFile(record) : std::string(); }

    // Declared before record and tool, whose initialisers use it; members are built in declaration
    // order, so this one must stay first.
    fixtures::TempDir dir;
    const fs::path record = dir / "record";
    // "$@" in quotes keeps each argument whole, so printf writes "two words" as one line, not two.
    const fs::path tool = script("tool", "printf '%s\\n' \"$@\" > '" + record.string() + "'");
    // The space in "two words" checks that arguments reach the tool unsplit through pkexec or
    // sudo.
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
    // pkexec's exit 126 maps to Canceled and 127 to Denied. In those two cases the sudo script
    // would run the tool, yet it is not used, so sudo is no fallback once pkexec exists. The root
    // case succeeds although both scripts would fail.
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
        // Removes the previous case's record, so a tool that does not run shows as an empty
        // record.
        fs::remove(record);
        // A null body gives an empty path, which stands for the program not being there.
        osapi::AuthoriserSettings settings{c.root, c.pkexec ? script("pkexec", c.pkexec) : fs::path(),
                                           c.sudo ? script("sudo", c.sudo) : fs::path(), {}};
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
        // The "no-pkexec" path is never created. The root cases fail on the tool itself (a
        // relative path, or a missing file), the third on the missing pkexec.
        osapi::AuthoriserSettings settings{c.root, dir / "no-pkexec", {}, {}};
        EXPECT_EQ(osapi::createAuthoriser(settings)->executeWithPrivileges(c.tool, arguments),
                  osapi::kAuthorizationToolExecuteFailure);
        EXPECT_EQ(recorded(), "");
    }
}

TEST_F(AuthoriserTest, TheProgramsOutputComesBackWhenAsked)
{
    // The script exits with 3, yet the expected status is Success: the status tells whether the
    // tool ran, not how it ended. Its standard error is not part of the collected output.
    const fs::path talker = script("talker", "printf 'out:%s\\n' \"$@\"; echo 'to error' >&2; exit 3");
    struct Case {
        const char* name;
        bool root;
        const char* pkexec;
        int expected;
        const char* output;
    };
    const Case cases[] = {
        {"root", true, nullptr, osapi::kAuthorizationSuccess, "out:-regsvc\nout:two words\n"},
        {"pkexec", false, "exec \"$@\"", osapi::kAuthorizationSuccess, "out:-regsvc\nout:two words\n"},
        {"pkexec refused", false, "exit 127", osapi::kAuthorizationDenied, ""},
        {"pkexec dismissed", false, "exit 126", osapi::kAuthorizationCanceled, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        osapi::AuthoriserSettings settings{c.root, c.pkexec ? script("pkexec", c.pkexec) : fs::path(), {}, {}};
        std::string output;
        EXPECT_EQ(osapi::createAuthoriser(settings)->executeWithPrivileges(talker, arguments, {std::nullopt, &output}),
                  c.expected);
        EXPECT_EQ(output, c.output);
    }

    // More than a pipe holds at once.
    const fs::path chatty = script("chatty", "head -c 300000 /dev/zero | tr '\\0' x");
    std::string output;
    EXPECT_EQ(osapi::createAuthoriser({true, {}, {}, {}})->executeWithPrivileges(chatty, {}, {std::nullopt, &output}),
              osapi::kAuthorizationSuccess);
    EXPECT_EQ(output, std::string(300000, 'x'));
}

TEST_F(AuthoriserTest, CredentialsGoToSudoOnItsInputAndNeverShowADialog)
{
    // A sudo that wants -S -k -p "" -- and the password "secret" on its input.
    const fs::path sudo = script("sudo", "[ \"$1 $2 $3 $4 $5\" = '-S -k -p  --' ] || exit 2; shift 5\n"
                                         "read -r password; [ \"$password\" = secret ] || exit 1\n"
                                         "exec \"$@\"");
    const fs::path pkexec = script("pkexec", "exec \"$@\"");
    struct Case {
        const char* name;
        std::optional<osapi::AdministratorCredentials> credentials;
        bool withSudo;
        int expected;
    };
    const Case cases[] = {
        {"right password", osapi::AdministratorCredentials{"alice", "secret"}, true, osapi::kAuthorizationSuccess},
        {"wrong password", osapi::AdministratorCredentials{"alice", "guess"}, true, osapi::kAuthorizationDenied},
        {"no password", osapi::AdministratorCredentials{"alice", std::nullopt}, true, osapi::kAuthorizationDenied},
        {"another user", osapi::AdministratorCredentials{"bob", "secret"}, true, osapi::kAuthorizationDenied},
        {"no sudo", osapi::AdministratorCredentials{"alice", "secret"}, false, osapi::kAuthorizationDenied},
        // Without credentials the dialog (pkexec) asks.
        {"no credentials", std::nullopt, true, osapi::kAuthorizationSuccess},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(record);
        osapi::AuthoriserSettings settings{false, pkexec, c.withSudo ? sudo : fs::path(), "alice"};
        EXPECT_EQ(osapi::createAuthoriser(settings)->executeWithPrivileges(tool, arguments, {c.credentials, nullptr}),
                  c.expected);
        // The tool must have run exactly in the successful cases.
        EXPECT_EQ(recorded(), c.expected == osapi::kAuthorizationSuccess ? "-regsvc\ntwo words\n" : "");
    }
}
