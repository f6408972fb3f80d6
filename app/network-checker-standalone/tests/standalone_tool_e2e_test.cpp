// The standalone tool as a user runs it: its standard output, standard error
// and exit code, with the probes going to the local backend.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <list>

#include <gtest/gtest.h>

#include "backend/server.h"
#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What one run of the tool left behind: its standard output and error, read back from files, and
// its exit status. The status stays -1 when the process did not exit normally, as after the kill
// below.
struct ToolRun {
    std::string out;
    std::string err;
    int exitCode = -1;
};

// Runs the tool with `arguments` and waits for it (at most a minute).
ToolRun runTool(fs::path const& folder, std::vector<std::string> arguments)
{
    // The tool's path becomes argv[0]. The char pointers below point into `arguments`, which
    // outlives execv, and the list ends with the null pointer that execv requires.
    arguments.insert(arguments.begin(), HELMORA_NETWORK_DIAGNOSTICS_PATH);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Output goes to files in `folder`, truncated on each run, so the parent can wait without
    // reading while the child writes.
    const auto outFile = folder / "stdout.txt";
    const auto errFile = folder / "stderr.txt";
    const pid_t child = ::fork();
    // In the child, both streams are redirected before execv. If exec fails, _exit with 127 ends
    // the child without running the test process's exit handlers.
    if (child == 0) {
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ToolRun run;
    int status = 0;
    // Polls without blocking until the child is reaped. After a minute the child is killed and
    // reaped anyway, so no zombie is left, and the test fails.
    if (!fixtures::eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 60s)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ADD_FAILURE() << "the tool did not end";
    }
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    run.out = fixtures::readFile(outFile);
    run.err = fixtures::readFile(errFile);
    return run;
}

// Each test gets a fresh temporary root named by HELMORA_ROOT, the app-data folder under it, and a
// local backend. The tool reaches the backend's three routes through the address variables set at
// the end of the constructor.
class StandaloneToolTest : public ::testing::Test {
protected:
    StandaloneToolTest()
    {
        fs::create_directories(appdir);
        // The Zscaler page answers late, which fixes the order of the results.
        auto page = backend::Reply::text(200, "The request received from you didn't come from a Zscaler IP therefore "
                                              "you are not going through the Zscaler proxy service.");
        // The probes run at the same time and results are printed as they arrive, so without this
        // delay the two lines could come in either order.
        page.delay = 300ms;
        server.route("GET", "/zscaler/", page);
        // Both monitoring bases answer OK; which one the tool probed shows only in probed().
        server.route("GET", "/production/api/live", backend::Reply::json(200, R"({"reasonPhrase":"OK"})"));
        server.route("GET", "/development/api/live", backend::Reply::json(200, R"({"reasonPhrase":"OK"})"));
        EXPECT_TRUE(server.start());
        // A std::list keeps each ScopedEnv in place as more are added.
        addresses.emplace_back("HELMORA_NETWORK_CHECK_ZSCALER_URL", server.url("/zscaler/"));
        addresses.emplace_back("HELMORA_NETWORK_CHECK_MONITORING_URL_PRODUCTION", server.url("/production"));
        addresses.emplace_back("HELMORA_NETWORK_CHECK_MONITORING_URL_DEVELOPMENT", server.url("/development"));
    }

    ToolRun tool(std::vector<std::string> arguments) { return runTool(root.path(), std::move(arguments)); }

    // The paths of the requests the backend saw.
    std::vector<std::string> probed() const
    {
        std::vector<std::string> paths;
        // requests() is not const, hence the cast. The paths are sorted because concurrent probes
        // reach the server in no fixed order.
        for (auto const& request : const_cast<backend::Server&>(server).requests().all())
            paths.push_back(request.path);
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    static std::string golden(std::string const& name)
    {
        return fixtures::readFile(fs::path(GOLDEN_DIR) / name);
    }

    // Declaration order matters: rootEnv and appdir are built from root, so root is constructed
    // first and destroyed last.
    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::NoProxyEnv noProxies;
    const fs::path appdir = root / "Example/appdata";
    backend::Server server;
    std::list<fixtures::ScopedEnv> addresses;
};

TEST_F(StandaloneToolTest, PrintsTheResultsOrTheUsageWithTheRightExitCode)
{
    // Every error case prints to standard output, with the usage after it, and exits with 1;
    // standard error stays empty. Normal runs exit with 0, and listing prints the two test names
    // even for a folder that does not exist.
    const auto usage = golden("usage.txt");
    const auto missing = (root / "missing").string();
    const std::string twoResults = "[1/2] Test lodebin: NoIssue - NoError\n[2/2] Test zscaler: NoIssue - NotActive\n";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string out;
        int exitCode;
    };
    const Case cases[] = {
        {"no arguments", {}, "ERROR: One of --appdir or --config is mandatory\n" + usage + "\n", 1},
        {"only the list switch", {"-l"}, "ERROR: One of --appdir or --config is mandatory\n" + usage + "\n", 1},
        {"an unknown format", {"-f", "text", "-a", appdir.string()},
         "ERROR: the argument ('Invalid Algorithm') for option '--format' is invalid\n" + usage + "\n", 1},
        {"a format of two words", {"--format", "json x", "-a", appdir.string()},
         "ERROR: the argument ('json x') for option '--format' is invalid\n" + usage + "\n", 1},
        {"an unknown option", {"--colour", "-a", appdir.string()},
         "ERROR: unrecognised option '--colour'\n" + usage + "\n", 1},
        {"a missing config file", {"-c", missing}, missing + " does not exists!\n" + usage + "\n", 1},
        {"listing needs no folder that exists", {"-l", "-a", missing}, "zscaler\nlodebin\n", 0},
        {"text with progress", {"-a", appdir.string()},
         "[1/2] Running...\r[1/2] Test lodebin: NoIssue - NoError\n"
         "[2/2] Running...\r[2/2] Test zscaler: NoIssue - NotActive\n",
         0},
        {"text without progress", {"-f", "human", "--no-progress", "-a", appdir.string()}, twoResults, 0},
        {"json", {"--format=json", "--appdir", appdir.string()},
         R"([{"name":"lodebin","result":"NoError","issue":"NoIssue","severity":"Success"},)"
         R"({"name":"zscaler","result":"NotActive","issue":"NoIssue","severity":"Success"}])"
         "\n",
         0},
        {"indented json", {"-f", "prettyjson", "-a", appdir.string()}, golden("results.prettyjson"), 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = tool(c.arguments);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exitCode, c.exitCode);
    }
}

TEST_F(StandaloneToolTest, TheConfigFileIsReadOnlyWhenTheFolderHasNoMandatoryFile)
{
    const auto config = root / "config.json";
    // The config names a development address. With no mandatory file in the folder, this BaseUrl
    // decides which monitoring base is probed.
    fixtures::writeFile(config, R"({"BaseUrl":"https://dev-1.example"})");
    const std::vector<std::string> arguments{"--no-progress", "-a", appdir.string(), "-c", config.string()};

    // The development address of the config picks the development base.
    auto run = tool(arguments);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(probed(), (std::vector<std::string>{"/development/api/live", "/zscaler/"}));

    // With a "mandatory.json" in the folder, the config is not read.
    fixtures::writeFile(appdir / "mandatory.json", R"({"BaseUrl":"https://base.example"})");
    // Clears the recorded requests so that probed() sees only the second run.
    server.requests().clear();
    run = tool(arguments);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(probed(), (std::vector<std::string>{"/production/api/live", "/zscaler/"}));
}

TEST_F(StandaloneToolTest, AFailingProbeStillEndsWithZero)
{
    // Replacing the route makes the production probe get 503. The line then carries the error's
    // name with issue Unknown, and the exit code is still 0.
    server.route("GET", "/production/api/live", backend::Reply::json(503, "{}"));
    const auto run = tool({"--no-progress", "-a", appdir.string()});
    EXPECT_EQ(run.out, "[1/2] Test lodebin: Unknown - ServiceUnavailableError\n"
                       "[2/2] Test zscaler: NoIssue - NotActive\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 0);
}

TEST_F(StandaloneToolTest, VerbosityLogsToStandardErrorWithSecretsMasked)
{
    // Writes a file whose Salt and DeviceToken the tool logs masked as $$$ at level 4, while
    // CompanyId appears as written.
    fixtures::writeFile(appdir / "unattended.json",
                        R"({"Salt":"pepper-77","DeviceToken":"token-99","CompanyId":"company-1"})");

    // Level 9 lets trace lines through to standard error.
    auto run = tool({"--no-progress", "-v", "9", "-a", appdir.string()});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.err.find("] [trace] Http query finished!"), std::string::npos) << run.err;

    run = tool({"--no-progress", "-v", "4", "-a", appdir.string()});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.err.find("CompanyId: company-1"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Salt: $$$"), std::string::npos);
    EXPECT_NE(run.err.find("DeviceToken: $$$"), std::string::npos);
    EXPECT_NE(run.err.find((appdir / "mandatory.json").string() + " does not exists. Skipping..."), std::string::npos);
    // At level 4, neither the secret values nor debug or trace lines reach standard error, and
    // standard output is the same as without -v.
    for (const char* hidden : {"pepper-77", "token-99", "] [debug] ", "] [trace] "})
        EXPECT_EQ(run.err.find(hidden), std::string::npos) << hidden;
    EXPECT_EQ(run.out, "[1/2] Test lodebin: NoIssue - NoError\n[2/2] Test zscaler: NoIssue - NotActive\n");
}

} // namespace
