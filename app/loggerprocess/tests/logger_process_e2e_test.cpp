// The logger as the program a service starts: its role executable in a
// temporary system root, real clients on its log socket, and the local
// log-ingestion endpoint over TLS, reached directly or through tinyproxy.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>

#include <gtest/gtest.h>

#include "backend/log_ingestion.h"
#include "backend/server.h"
#include "common/credentials/credential_storage.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"
#include "fixtures/unix_socket.h"
#include "log-transport/local_socket_message_engine.h"
#include "qtplatform/qt_core_platform.h"
#include "service-runtime/params/json_params.h"
#include "service-runtime/params/secret_params_file.h"
#include "servers/proxy_network.h"
#include "servers/tinyproxy.h"
#include "shared_pki.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds one event's JSON text with a fixed time and facility; message and app are pasted in
// unescaped.
std::string eventText(std::string const& message, std::string const& app)
{
    return R"({"time":"2026-12-10T21:05:09.123","app":")" + app + R"(","facility":"Test","message":")" + message +
           R"("})";
}

// Each test runs real copies of the logger program in a temporary root laid out as an app bundle,
// with its API key in a secret params file and a TLS ingestion server on loopback; every launch
// writes its output to its own numbered file.
class LoggerProcessTest : public ::testing::Test {
protected:
    LoggerProcessTest()
    {
        fs::create_directories(root / "var/tmp");
        fs::create_directories(macos);
        // The logger runs from a copy inside the temporary bundle path, not from its build
        // location.
        fs::copy_file(LOGGER_PROCESS_PATH, program);
        // The API key reaches the logger only through this secret file; the first test checks it
        // never lands in logger.json or plainly in the log.
        secrets = common::SecretParamsFile::create(root.path(), "LoggerProcess", {{"MonitoringApiKey", "key-e2e"}});
        EXPECT_NE(secrets, nullptr);
        EXPECT_NE(sharedPki(), nullptr);
        // A server that fails to start is reported here, and every upload check later fails with
        // it.
        EXPECT_TRUE(server.start());
    }

    ~LoggerProcessTest() override
    {
        // The engine was created from the platform, so it is destroyed first.
        engine.reset();
        platform.reset();
        // On failure, each launch's output file and the end of the logger's log are printed,
        // numbered as launch numbered them.
        if (HasFailure()) {
            // What the loggers said, for the failure's story.
            for (int run = 1; run <= runs; ++run)
                std::cerr << "--- output " << run << "\n" << fixtures::readFile(root / ("output" + std::to_string(run)));
            if (fs::exists(logFile()))
                std::cerr << "--- log (end)\n" << fixtures::readFileEnd(logFile(), 20000);
        }
    }

    void setTimings(std::string const& timings)
    {
        // The old override goes first so its destructor restores the variable before the new one
        // records it; replaced in the other order, the old one would put back the earlier value
        // over the new timings.
        timingsEnv.reset();
        timingsEnv = std::make_unique<fixtures::ScopedEnv>("HELMORA_LOGGER_TIMINGS", timings);
    }

    std::unique_ptr<fixtures::ChildProcess> launch(std::vector<std::string> const& extra = {})
    {
        // The default command line makes this test process the parent and the installation id
        // inst-e2e, which names the socket path; -MonitoringUrl points at the loopback TLS port.
        std::vector<std::string> arguments{program.string(),
                                           "-ParentProcessId", std::to_string(::getpid()),
                                           "-CompanyId", "acme",
                                           "-InstallationId", "inst-e2e",
                                           "-MonitoringUrl", "https://127.0.0.1:" + std::to_string(server.tlsPort()),
                                           "-WorkFolder", work.string(),
                                           "-SessionType", "Attended",
                                           "-SecretParamsFile", secrets->path().string()};
        // Extra tokens go after the defaults; launchThroughTheProxy uses them to give a second
        // -MonitoringUrl.
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // ++runs numbers the output files from 1, matching the loop in the destructor.
        return std::make_unique<fixtures::ChildProcess>(arguments, root / ("output" + std::to_string(++runs)));
    }

    // The exit code of a logger that ends by itself; -1 when it does not.
    static int exitCodeOf(fixtures::ChildProcess& child, std::chrono::milliseconds timeout = 20s)
    {
        // A timeout gives no status and a death by signal fails WIFEXITED; both return -1.
        auto const status = child.wait(timeout);
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }

    // A bare client once the logger listens; it sends frames as given.
    fixtures::UnixSocket rawClient() const { return fixtures::UnixSocket::connectWhenListening(socketPath); }

    // The log socket's client end as every process has it (the network
    // platform's local socket in this process).
    common::ILocalSocketMessageEngine& engineClient()
    {
        // The engine's scheduler ticks every 10ms; calling this again replaces the scheduler,
        // platform and engine.
        scheduler = common::TaskScheduler::create(10ms, common::SessionId(), common::ILogger::create("TaskScheduler"));
        platform = createQtCorePlatform(scheduler.get(), nullptr);
        engine = common::ILocalSocketMessageEngine::create(*platform, socketPath.string());
        return *engine;
    }
    // Dropping the engine closes the connection; with app "Attended" events sent through it, the
    // tests use this as the owner leaving.
    void closeEngineClient() { engine.reset(); }

    std::vector<std::string> messagesOf(std::string const& app) const
    {
        std::vector<std::string> messages;
        // Events without an "app" field are skipped.
        for (auto const& event : ingestion.events())
            if (event.count("app") && event.at("app") == app)
                messages.push_back(event.at("message"));
        return messages;
    }
    // Whether the service got exactly these messages of `app` (uploads may
    // overtake each other, so in any order).
    bool received(std::vector<std::string> messages, std::string const& app = "Attended") const
    {
        // Both sides are sorted, so order does not matter but counts do: a duplicate or missing
        // message fails.
        std::sort(messages.begin(), messages.end());
        auto const sorted = [&] {
            auto got = messagesOf(app);
            std::sort(got.begin(), got.end());
            return got;
        };
        // Polls for up to 20s; on failure what did arrive is printed.
        if (fixtures::eventually([&] { return sorted() == messages; }, 20s))
            return true;
        for (auto const& message : sorted())
            std::cerr << "received: " << message << "\n";
        return false;
    }

    // tinyproxy between the logger and the service, asking for "alice" with
    // "s3cret", and the keychain holding a wrong password for it; uploads
    // are retried quickly. False, with the reason, when tinyproxy cannot run.
    bool behindAProxyWithTheWrongPassword(std::string& failure)
    {
        // tinyproxy asks for user "alice" with password "s3cret".
        proxy.emplace(servers::Tinyproxy::Options{.user = "alice", .password = "s3cret"});
        if (!proxy->started()) {
            failure = proxy->failure();
            return false;
        }
        servers::ProxyNetwork::useManualProxy(proxy->port());
        // A wrong password for "alice" is stored, so the logger's uploads through the proxy are
        // refused.
        EXPECT_TRUE(storeProxyPassword(L"wrong"));
        // A shorter resendLimit than the fixture's default (200 against 800).
        setTimings("batch=500,resend=200,resendLimit=200,uploadTimeout=2000,flushDeadline=2000,"
                   "updaterWaitAtStart=100,updaterWaitAtFlush=100,updaterPoll=50");
        return true;
    }
    static bool storeProxyPassword(std::wstring const& password)
    {
        // The password is stored under the proxy label for user "alice", the same user tinyproxy
        // expects.
        return CredentialStorage().saveCredentials(common::kProxyCredentialsLabel, L"alice", password);
    }
    // A logger whose uploads go to the service through the proxy: 0.0.0.0
    // reaches it and, unlike a loopback name, is not sent past every proxy.
    std::unique_ptr<fixtures::ChildProcess> launchThroughTheProxy()
    {
        return launch({"-MonitoringUrl", "https://0.0.0.0:" + std::to_string(server.tlsPort())});
    }

    fs::path logFile() const { return work / "appdata/HelmoraRemoteSupportLoggerProcess.log"; }
    // The logger's log so far; empty while there is none.
    std::string logText() const { return fs::exists(logFile()) ? fixtures::readFile(logFile()) : std::string(); }

    // Only files whose names start with "CachedLogs" count; no appdata folder gives an empty list.
    std::vector<fs::path> cacheFiles() const
    {
        std::vector<fs::path> files;
        if (fs::exists(work / "appdata"))
            for (auto const& entry : fs::directory_iterator(work / "appdata"))
                if (entry.path().filename().string().starts_with("CachedLogs"))
                    files.push_back(entry.path());
        return files;
    }

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::NoProxyEnv noProxy;
    // Without test certificates the variable is empty and the constructor's EXPECT reports it.
    fixtures::ScopedEnv extraCa{"HELMORA_EXTRA_CA_FILE", sharedPki() ? sharedPki()->caFile.string() : ""};
    // Default timings for every launch until setTimings replaces them.
    std::unique_ptr<fixtures::ScopedEnv> timingsEnv = std::make_unique<fixtures::ScopedEnv>(
        "HELMORA_LOGGER_TIMINGS", "batch=500,resend=200,resendLimit=800,uploadTimeout=2000,flushDeadline=2000,"
                                  "updaterWaitAtStart=100,updaterWaitAtFlush=100,updaterPoll=50");
    fs::path const work = root / "Applications";
    fs::path const macos = work / "Helmora.app/Contents/MacOS";
    fs::path const program = macos / "HelmoraRemoteSupportLoggerProcess";
    // The socket path is named by the -InstallationId launch passes.
    fs::path const socketPath = root / "var/tmp/inst-e2e";
    std::unique_ptr<common::SecretParamsFile> secrets;
    // TLS is configured only when the shared certificates exist.
    backend::Server server{{.tls = sharedPki() ? std::optional(sharedPki()->server) : std::nullopt}};
    backend::LogIngestion ingestion{server};
    std::shared_ptr<common::TaskScheduler> scheduler;
    std::unique_ptr<QtCorePlatform> platform;
    std::shared_ptr<common::ILocalSocketMessageEngine> engine;
    std::optional<servers::Tinyproxy> proxy;
    int runs = 0;
};

TEST_F(LoggerProcessTest, EventsOfItsClientsReachTheServiceAndTheOwnersLeavingEndsItWithZero)
{
    auto logger = launch();
    auto raw = rawClient();
    ASSERT_TRUE(raw.valid());
    // This process is the logger's parent and sends with app "Attended", as the owner.
    auto& owner = engineClient();
    // Six owner events, each one line; the engine does the framing.
    for (int i = 1; i <= 6; ++i)
        owner.writeDataToSocket(eventText("owner " + std::to_string(i), "Attended") + "\n");
    // A client's frames arrive together and in pieces alike.
    auto const first = fixtures::textFrame(eventText("raw 1", "RemoteControl"));
    auto const second = fixtures::textFrame(eventText("raw 2", "RemoteControl"));
    // The first frame whole and 9 bytes of the second; the rest follows after 50ms, so they are
    // likely to arrive apart.
    ASSERT_TRUE(raw.write(first + second.substr(0, 9)));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(raw.write(second.substr(9)));

    ASSERT_TRUE(received({"owner 1", "owner 2", "owner 3", "owner 4", "owner 5", "owner 6"}));
    ASSERT_TRUE(received({"raw 1", "raw 2"}, "RemoteControl"));
    for (auto const& upload : ingestion.uploads().all()) {
        EXPECT_EQ(upload.request.target, "/api/sendEventsV2");
        EXPECT_EQ(upload.request.headers.value("Authorization"), "API-KEY key-e2e");
        EXPECT_EQ(upload.record.at("installationId"), "inst-e2e");
        EXPECT_EQ(upload.record.at("component"), "Attended");
        // No upload carries more than five events.
        EXPECT_LE(upload.events.size(), 5u);
    }
    EXPECT_FALSE(messagesOf("LoggerProcess").empty()) << "the logger's own lines are uploaded as well";

    // The owner leaving must end the logger with 0, leave no cache files and remove its socket
    // file.
    closeEngineClient();
    EXPECT_EQ(exitCodeOf(*logger), 0);
    EXPECT_TRUE(cacheFiles().empty()) << "everything was confirmed";
    EXPECT_FALSE(fs::exists(socketPath));

    // Its parameter file, which crash reports carry, holds neither the
    // installation id nor the key; its log shows the key only masked.
    common::JsonFileParams const written(work / "logger.json", common::IParams::AccessLevel::ReadOnly);
    EXPECT_EQ(written.getValue("CompanyId", {}), "acme");
    for (auto const* key : {"InstallationId", "MonitoringApiKey", "SecretParamsFile"})
        EXPECT_FALSE(written.hasValue(key)) << key;
    auto const log = fixtures::readFile(logFile());
    // The key appears only as "$$$" in the log and its value never does.
    EXPECT_NE(log.find("MonitoringApiKey: $$$"), std::string::npos);
    EXPECT_EQ(log.find("key-e2e"), std::string::npos);
}

TEST_F(LoggerProcessTest, ItsParameterFileKeepsEarlierKeysButNeverTheInstallationIdOrSecrets)
{
    fs::create_directories(work);
    // A logger.json left by an earlier start, holding a stale installation id and key that must
    // not be used or kept.
    fixtures::writeFile(work / "logger.json", R"({"InstallationId": "stale", "MonitoringApiKey": "old-key",
                                                 "CompanyId": "from-file", "ThingName": "from-an-earlier-start"})");
    auto logger = launch();
    auto client = rawClient();
    ASSERT_TRUE(client.valid()) << "it listens under the installation id of its command line";
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(client.write(fixtures::textFrame(eventText("e" + std::to_string(i), "RemoteControl"))));
    ASSERT_TRUE(received({"e1", "e2", "e3", "e4", "e5"}, "RemoteControl"));
    auto const upload = ingestion.uploads().all().back();
    EXPECT_EQ(upload.record.at("installationId"), "inst-e2e");
    EXPECT_EQ(upload.record.at("companyId"), "acme") << "the command line wrote over the file";
    // deviceId comes from the ThingName kept in the file.
    EXPECT_EQ(upload.record.at("deviceId"), "from-an-earlier-start");
    EXPECT_EQ(upload.request.headers.value("Authorization"), "API-KEY key-e2e");

    common::JsonFileParams const written(work / "logger.json", common::IParams::AccessLevel::ReadOnly);
    EXPECT_FALSE(written.hasValue("InstallationId"));
    EXPECT_FALSE(written.hasValue("MonitoringApiKey"));
    EXPECT_EQ(written.getValue("ThingName", {}), "from-an-earlier-start");
    ::kill(logger->pid(), SIGTERM);
    EXPECT_EQ(exitCodeOf(*logger), 0);
}

TEST_F(LoggerProcessTest, SigtermAndAnOwnerThatNeverComesEndItWithZeroAfterTheFinalUpload)
{
    struct Case {
        const char* name;
        bool sigterm;
    };
    for (auto const& c : {Case{"SIGTERM", true}, Case{"no owner", false}}) {
        SCOPED_TRACE(c.name);
        // Batch and resend are 60s, so only the final upload on exit sends the event; ownerWait is
        // 60s when SIGTERM ends the logger and 1.5s when the missing owner does.
        setTimings("batch=60000,resend=60000,flushDeadline=3000,ownerWait=" + std::string(c.sigterm ? "60000" : "1500"));
        // The second case expects only its own message, so the first case's uploads are cleared.
        ingestion.uploads().clear();
        auto logger = launch();
        auto client = rawClient();
        ASSERT_TRUE(client.write(fixtures::textFrame(eventText(c.name, "RemoteControl"))));
        if (c.sigterm) {
            // Gives the event 200ms to reach the logger before SIGTERM.
            std::this_thread::sleep_for(200ms);
            ::kill(logger->pid(), SIGTERM);
        }
        EXPECT_EQ(exitCodeOf(*logger), 0);
        EXPECT_EQ(messagesOf("RemoteControl"), std::vector<std::string>{c.name});
        EXPECT_TRUE(cacheFiles().empty());
    }
}

TEST_F(LoggerProcessTest, WithTheServiceHangingItEndsByTheDeadlineAndTheNextStartSendsWhatWasCached)
{
    ingestion.answer(backend::Reply::hangForever());
    // uploadTimeout (60s) exceeds flushDeadline (1.5s), so the hanging uploads can only end by the
    // deadline.
    setTimings("batch=60000,resend=200,uploadTimeout=60000,flushDeadline=1500");
    auto logger = launch();
    auto& owner = engineClient();
    std::vector<std::string> sent;
    for (int i = 1; i <= 7; ++i) {
        sent.push_back("kept " + std::to_string(i));
        owner.writeDataToSocket(eventText(sent.back(), "Attended") + "\n");
    }
    // The owner is there once its first events reach the (silent) service.
    ASSERT_TRUE(fixtures::eventually([&] { return !messagesOf("Attended").empty(); }));
    closeEngineClient();
    EXPECT_EQ(exitCodeOf(*logger, 15s), 0);
    // The unanswered events are left in cache files.
    EXPECT_FALSE(cacheFiles().empty());

    ingestion.answer(backend::Reply::json(200, "{}"));
    ingestion.uploads().clear();
    auto next = launch();
    // The next start, now answered with 200, uploads all seven cached events.
    EXPECT_TRUE(received(sent));
    EXPECT_TRUE(fixtures::eventually([&] { return cacheFiles().empty(); }));
    ::kill(next->pid(), SIGTERM);
    EXPECT_EQ(exitCodeOf(*next), 0);
}

TEST_F(LoggerProcessTest, TheOwnersEventsOutliveTheLoggersOwnLinesWhileTheProxyRefusesItsPasswordAndArriveWithTheRightOne)
{
    if (std::string failure; !behindAProxyWithTheWrongPassword(failure))
        GTEST_SKIP() << failure;
    auto logger = launchThroughTheProxy();
    auto& owner = engineClient();
    std::vector<std::string> sent;
    auto const send = [&](int first, int last) {
        for (int i = first; i <= last; ++i) {
            sent.push_back("owner " + std::to_string(i));
            owner.writeDataToSocket(eventText(sent.back(), "Attended") + "\n");
        }
    };
    send(1, 8);

    // Each failure makes more of the logger's own lines: the outage lasts
    // until it has made more than its pending list holds (51 records of 5).
    auto const ownLinesSinceTheOutage = [&] {
        auto const text = logText();
        auto const start = text.find("Start network healthstate checking");
        return start == std::string::npos ? 0 : std::count(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(), '\n');
    };
    // 51 × 5 = 255 lines: more than the pending list holds, so the logger's own records must give
    // way.
    ASSERT_TRUE(fixtures::eventually([&] { return ownLinesSinceTheOutage() > 51 * 5; }, 120s))
        << ownLinesSinceTheOutage() << " lines";
    // Four more owner events during the outage.
    send(9, 12);
    // A second 255 lines past the first, so room has to be made again after the new owner events.
    ASSERT_TRUE(fixtures::eventually([&] { return ownLinesSinceTheOutage() > 2 * 51 * 5; }, 120s));
    EXPECT_TRUE(messagesOf("Attended").empty()) << "nothing got past the proxy";

    // The owner leaves: what is pending goes into the cache files. Only the
    // logger's own lines made room; they stay in its log file.
    closeEngineClient();
    EXPECT_EQ(exitCodeOf(*logger, 30s), 0);
    auto const log = fixtures::readFile(logFile());
    // The log reports own lines set aside to the log file and no log loss.
    EXPECT_NE(log.find("of the logger's own lines to its log file"), std::string::npos);
    EXPECT_EQ(log.find("log loss"), std::string::npos);

    // With the right password, a new logger started through the proxy sends everything cached.
    ASSERT_TRUE(storeProxyPassword(L"s3cret"));
    auto next = launchThroughTheProxy();
    EXPECT_TRUE(received(sent));
    ::kill(next->pid(), SIGTERM);
    EXPECT_EQ(exitCodeOf(*next), 0);
}

TEST_F(LoggerProcessTest, CredentialsStoredWhileTheProxyRefusesTheOldOnesAreTakenWithoutARestart)
{
    // tinyproxy refuses a wrong password on the tunnel of an https upload
    // with 401, not 407: the network library reports no proxy authentication
    // error for it, only an unknown network error.
    if (std::string failure; !behindAProxyWithTheWrongPassword(failure))
        GTEST_SKIP() << failure;
    auto logger = launchThroughTheProxy();
    engineClient().writeDataToSocket(eventText("held by the proxy", "Attended") + "\n");
    auto const failedRounds = [&] {
        auto const text = logText();
        std::size_t rounds = 0;
        // Each "Resend request" in the log counts as one failed round.
        for (auto at = text.find("Resend request"); at != std::string::npos; at = text.find("Resend request", at + 1))
            ++rounds;
        return rounds;
    };
    ASSERT_TRUE(fixtures::eventually([&] { return failedRounds() >= 3; }, 60s)) << failedRounds() << " rounds";
    EXPECT_TRUE(messagesOf("Attended").empty()) << "nothing got past the proxy";

    // The customer stores the right password; the logger runs on.
    ASSERT_TRUE(storeProxyPassword(L"s3cret"));
    EXPECT_TRUE(received({"held by the proxy"}));
    EXPECT_TRUE(fixtures::isRunning(logger->pid()));
    closeEngineClient();
    EXPECT_EQ(exitCodeOf(*logger, 30s), 0);
}

TEST_F(LoggerProcessTest, ASecondLoggerLeavesTheFirstAloneAndAfterAKillANewOneTakesOver)
{
    auto first = launch();
    auto client = rawClient();
    ASSERT_TRUE(client.valid());

    auto second = launch();
    // A second logger with the same installation id exits with 0, and the first keeps its socket
    // and its client.
    EXPECT_EQ(exitCodeOf(*second), 0);
    EXPECT_TRUE(fixtures::isRunning(first->pid()));
    ASSERT_TRUE(client.write(fixtures::textFrame(eventText("to the first", "RemoteControl"))));
    EXPECT_TRUE(fs::is_socket(socketPath));

    ::kill(first->pid(), SIGKILL);
    first->wait();
    ASSERT_TRUE(client.closedByPeer(5s));
    ASSERT_TRUE(fs::is_socket(socketPath)) << "a killed logger leaves its socket file";

    // A new logger replaces the left-over socket file and listens again.
    auto third = launch();
    auto again = fixtures::UnixSocket::connectWhenListening(socketPath);
    ASSERT_TRUE(again.valid());
    ASSERT_TRUE(again.write(fixtures::textFrame(eventText("to the third", "RemoteControl"))));
    ::kill(third->pid(), SIGTERM);
    EXPECT_EQ(exitCodeOf(*third), 0);
    // The event sent before SIGTERM arrives by the final upload.
    EXPECT_TRUE(received({"to the third"}, "RemoteControl"));
}

TEST_F(LoggerProcessTest, TheCrashTestParameterMakesAMarkedEventCrashIt)
{
    // The crash parameter makes the marked message below end the logger by a signal; the harmless
    // event before it must not.
    auto logger = launch({"-TestLoggerProcessSimulateCrash", "1"});
    auto client = rawClient();
    ASSERT_TRUE(client.write(fixtures::textFrame(eventText("harmless", "RemoteControl"))));
    ASSERT_TRUE(client.write(fixtures::textFrame(eventText("LOGGERPROCESS: SIMULATE LOGGER PROCESS CRASH", "Test"))));
    auto const status = logger->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status));
}

} // namespace
