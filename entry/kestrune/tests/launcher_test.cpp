// The launcher: the real program hands its process to the init program; the
// body reports each refusal with its message and exit code 1.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"
#include "kestrune/launcher.h"

namespace fs = std::filesystem;

namespace {

TEST(Launcher, TheInitProgramTakesOverTheProcessWithoutArgumentsAndNothingIsPrinted)
{
    // The real launcher and the recorder are copied into a bundle-shaped folder, so the launcher
    // finds the recorder beside itself under the init program's name.
    fixtures::TempDir bundle;
    const auto macos = bundle / "Helmora.app/Contents/MacOS";
    fs::create_directories(macos);
    fs::copy_file(KESTRUNE_PATH, macos / "kestrune");
    fs::copy_file(INIT_RECORDER_PATH, macos / kestrune::kInitProgramName);

    // The child's output goes to output.txt; an empty file at the end shows that neither program
    // printed anything.
    fixtures::ChildProcess launcher({(macos / "kestrune").string()}, bundle / "output.txt");
    const auto status = launcher.wait();
    ASSERT_TRUE(status && WIFEXITED(*status)) << "still running or killed";
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    // Same process, and no argument: the kernel shows an empty vector as one
    // empty argument since Linux 5.18, as none before.
    const auto record = fixtures::readFile(macos / "init-record.txt");
    // The recorder must report the launcher child's own pid, which shows that the process was
    // replaced by exec rather than a new process being spawned.
    const auto pid = "pid " + std::to_string(launcher.pid()) + "\n";
    EXPECT_TRUE(record == pid + "argc 0\n" || record == pid + "argc 1\narg []\n") << record;
    EXPECT_EQ(fixtures::readFile(bundle / "output.txt"), "");
}

// The message the body reported through its log writer in a child process,
// and the child's exit code.
struct Outcome {
    std::string message;
    int exitCode = -1;
};

// A global, because LogWriter is a plain function pointer and cannot capture. It is set only in
// the forked child.
int reportPipe = -1;

// The (void)! discards the result of write without a compiler warning.
void writeToPipe(std::string const& message)
{
    (void)!::write(reportPipe, message.data(), message.size());
}

// Runs launchBeside in a forked child, so a successful execv could never replace the test process.
// _exit hands back its return code without running the child's exit handlers or test teardown. If
// the pipe cannot be made, the Outcome keeps exitCode -1 and the case fails.
Outcome runBodyInChild(fs::path const& executable)
{
    int ends[2];
    if (::pipe(ends) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        reportPipe = ends[1];
        ::_exit(kestrune::launchBeside(executable.string(), writeToPipe));
    }
    ::close(ends[1]);
    Outcome outcome;
    char buffer[4096];
    // Reads until EOF. EOF arrives only once every write end is closed, which is why the parent
    // closes its own copy of the write end first.
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        outcome.message.append(buffer, static_cast<std::size_t>(n));
    ::close(ends[0]);
    int status = 0;
    // exitCode stays -1 if the child was killed by a signal instead of exiting.
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status))
        outcome.exitCode = WEXITSTATUS(status);
    return outcome;
}

TEST(Launcher, EveryInitThatCannotBeStartedIsReportedAndEndsWithOne)
{
    // Builds the "<errno> (<message>)" form the launcher writes, expecting strerror to give the
    // same text as the system category's message.
    const auto errorText = [](int code) { return std::to_string(code) + " (" + std::strerror(code) + ")"; };
    struct Case {
        const char* name;
        std::function<void(fs::path const& init, fs::path const& folder)> prepare;
        std::function<std::string(fs::path const& init)> message;
    };
    const Case cases[] = {
        {"a link to a program",
         [](fs::path const& init, fs::path const& folder) {
             // The link points at a working program, yet it must still be refused, because only
             // the link itself is examined.
             fs::copy_file(INIT_RECORDER_PATH, folder / "real-init");
             fs::create_symlink(folder / "real-init", init);
         },
         [](fs::path const& init) { return "Init script is not a regular file: " + init.string(); }},
        {"a folder", [](fs::path const& init, fs::path const&) { fs::create_directory(init); },
         [](fs::path const& init) { return "Init script is not a regular file: " + init.string(); }},
        {"missing", [](fs::path const&, fs::path const&) {},
         [&](fs::path const& init) { return "Could not stat " + init.string() + ": " + errorText(ENOENT); }},
        {"not executable",
         [](fs::path const& init, fs::path const&) {
             fs::copy_file(INIT_RECORDER_PATH, init);
             // Mode 0644 removes the execute bits, so the stat check passes and execv fails with
             // EACCES.
             fs::permissions(init, fs::perms(0644));
         },
         [&](fs::path const&) { return "Could not execute init script: " + errorText(EACCES); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir folder;
        const auto init = folder / kestrune::kInitProgramName;
        c.prepare(init, folder.path());

        // No kestrune file needs to exist there: launchBeside uses only the parent folder of this
        // path.
        const auto outcome = runBodyInChild(folder / "kestrune");
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.message, c.message(init));
        // A missing record shows the init program never ran, even in the cases that got as far as
        // execv.
        EXPECT_FALSE(fs::exists(folder / "init-record.txt")) << "the init program ran";
    }
}

} // namespace
