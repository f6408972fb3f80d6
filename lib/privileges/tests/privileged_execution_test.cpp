// Running a tool as administrator through an authoriser whose pkexec and sudo
// are scripts of the test: the statuses, and the tool's output on the pipe.
#include "privileges/privileged_execution.h"

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "osapi/authorization.h"

namespace {

namespace fs = std::filesystem;

// Builds authorisers whose pkexec and sudo are scripts in a temporary directory, with a tool that
// prints "ran" and then each argument on its own line.
class PrivilegedExecutionTest : public ::testing::Test {
protected:
    fs::path script(std::string const& name, std::string const& body) const
    {
        return fixtures::writeScript(dir / name, body);
    }

    // The authoriser of a user "alice" who is not root.
    std::unique_ptr<osapi::IAuthoriser> authoriser(const char* pkexecBody) const
    {
        return osapi::createAuthoriser({false, script("pkexec", pkexecBody), sudo, "alice"});
    }

    // What is left to read on `pipe`; the pipe is closed.
    static std::string readAll(FILE* pipe)
    {
        std::string text;
        char buffer[256];
        // fread gives 0 at the end or on an error, which ends the loop.
        while (const auto got = std::fread(buffer, 1, sizeof buffer, pipe))
            text.append(buffer, got);
        std::fclose(pipe);
        return text;
    }

    fixtures::TempDir dir;
    const fs::path tool = script("tool", "printf '%s\\n' ran \"$@\"");
    // Accepts alice's password "secret" on its input, as sudo -S does.
    const fs::path sudo = script("sudo", "[ \"$1\" = -S ] || exit 2; shift 5\n"
                                         "read -r password; [ \"$password\" = secret ] || exit 1\n"
                                         "exec \"$@\"");
    // Writable char arrays because the argument array holds char*; the sizes are each text plus
    // its NUL, 7+1 and 9+1.
    char first[8] = "-regsvc";
    char second[10] = "two words";
    char* const arguments[3] = {first, second, nullptr};
};

} // namespace

TEST_F(PrivilegedExecutionTest, TheStatusTellsGrantedDeniedAndCancelledAndTheOutputComesThroughThePipe)
{
    struct Case {
        const char* name;
        const char* pkexec;
        const char* userName;
        const char* password;
        std::int32_t expected;
    };
    // The pkexec script's exit 127 reads as denied and 126 as cancelled; with a user name pkexec
    // isn't used, so its 126 doesn't matter and sudo decides.
    const Case cases[] = {
        {"granted in the dialog", "exec \"$@\"", nullptr, nullptr, 0},
        {"refused in the dialog", "exit 127", nullptr, nullptr, -60005},
        {"dialog cancelled", "exit 126", nullptr, nullptr, -60006},
        {"right password, no dialog", "exit 126", "alice", "secret", 0},
        {"wrong password, no dialog", "exit 126", "alice", "guess", -60005},
        {"a password without a user name asks", "exit 126", nullptr, "secret", -60006},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-null placeholder, so the checks below see that every path writes *pipe.
        FILE* pipe = reinterpret_cast<FILE*>(1); // must be replaced
        EXPECT_EQ(common::util::executeWithPrivileges(*authoriser(c.pkexec), c.userName, c.password, tool.c_str(),
                                                      arguments, &pipe),
                  c.expected);
        if (c.expected == 0) {
            ASSERT_NE(pipe, nullptr);
            // "two words" arrives as one argument.
            EXPECT_EQ(readAll(pipe), "ran\n-regsvc\ntwo words\n");
        } else {
            EXPECT_EQ(pipe, nullptr);
        }
    }
}

TEST_F(PrivilegedExecutionTest, WithoutAPipeTheOutputIsTheCallersAndNoArgumentsAreFine)
{
    const auto marker = dir / "marker";
    // The script writes its argument count to the marker, so "0" shows an empty array passes no
    // arguments.
    const auto touch = script("touch-marker", "printf '%s' \"$#\" > '" + marker.string() + "'");
    char* const none[1] = {nullptr};
    EXPECT_EQ(common::util::executeWithPrivileges(*authoriser("exec \"$@\""), nullptr, nullptr, touch.c_str(), none,
                                                  nullptr),
              0);
    EXPECT_EQ(fixtures::readFile(marker), "0");
    // A relative tool path is refused with the execution-failure status.
    EXPECT_EQ(common::util::executeWithPrivileges(*authoriser("exec \"$@\""), nullptr, nullptr, "relative/tool",
                                                  arguments, nullptr),
              osapi::kAuthorizationToolExecuteFailure);
}
