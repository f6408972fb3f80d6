/*
 * Shared support for the collector and server tests: runUntil drives the Qt event loop on the test
 * thread until a condition holds or time runs out, and runFor runs it for a set time.
 * CollectorTest starts a TLS ingestion server with the shared test certificates, applies the
 * extra-CA setting from its environment, and builds params from a fixed command line plus a test's
 * tokens. makeCollector replaces any collector and records its failure texts and finished signals.
 * Teardown destroys the collector and flushes its deferred deletes before the server stops, then
 * clears host patterns and reapplies the CA setting without the test's variables.
 */
#include "collector_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>

#include "common/logging/ilogger.h"
#include "qtplatform/extra_ca.h"
#include "qtplatform/host_validator.h"
#include "service-runtime/params/command_line_params.h"
#include "shared_pki.h"

namespace loggertest {

namespace {

// TLS is set only when the shared certificates exist; otherwise the options stay at their
// defaults.
backend::Server::Options trustedServer()
{
    backend::Server::Options options;
    if (sharedPki())
        options.tls = sharedPki()->server;
    return options;
}

} // namespace

bool runUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // The condition is checked first, so one already true returns at once; with a zero timeout it
    // is still checked once.
    while (!done()) {
        if (elapsed.elapsed() >= timeout.count())
            return false;
        // Each turn processes events for up to 10ms; deferred deletes are sent separately because
        // processEvents does not deliver them.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void runFor(std::chrono::milliseconds duration)
{
    // The condition is never true, so the loop runs for the full duration and the result is
    // ignored.
    runUntil([] { return false; }, duration);
}

loggerprocess::LoggerTimings fastTimings()
{
    loggerprocess::LoggerTimings timings;
    timings.batch = 60s; // no batch goes by the timer unless a test wants it
    timings.resend = 60s;
    timings.resendLimit = 60s;
    timings.ownerWait = 60s;
    // Short enough for a hanging upload to fail within a test.
    timings.uploadTimeout = 2s;
    timings.flushDeadline = 3s;
    // The updater waits and poll are kept short.
    timings.updaterWaitAtStart = 300ms;
    timings.updaterWaitAtFlush = 300ms;
    timings.updaterPoll = 50ms;
    return timings;
}

QJsonDocument event(std::string const& message, std::string const& app)
{
    return QJsonDocument(QJsonObject{{"app", QString::fromStdString(app)}, {"message", QString::fromStdString(message)}});
}

// Holds the environment overrides and a logger for the fixture's lifetime; they are released
// before the CA setting is reapplied in the destructor.
struct CollectorTest::Environment {
    fixtures::NoProxyEnv noProxy;
    fixtures::ScopedEnv extraCa{"HELMORA_EXTRA_CA_FILE", sharedPki() ? sharedPki()->caFile.string() : ""};
    std::unique_ptr<common::ILogger> logger = common::ILogger::create("QtPlatform");
};

CollectorTest::CollectorTest() : server(trustedServer()), environment_(std::make_unique<Environment>())
{
    EXPECT_NE(sharedPki(), nullptr) << "the test certificates could not be made";
    // Applied after Environment has set HELMORA_EXTRA_CA_FILE, so the test CA is in force.
    QtPlatform::applyExtraCaSetting(*environment_->logger);
    EXPECT_TRUE(server.start());
    std::filesystem::create_directories(appdata);
}

CollectorTest::~CollectorTest()
{
    // The collector and its pending replies go before the server they talk to stops.
    destroyCollector();
    server.stop();
    HostValidator::instance().setAllowedHostPatterns({});
    environment_.reset();
    // Reapplied with the test's variables gone, so the next test starts without the extra CA.
    QtPlatform::applyExtraCaSetting(*common::ILogger::create("QtPlatform"));
}

std::string CollectorTest::baseUrl() const
{
    return "https://127.0.0.1:" + std::to_string(server.tlsPort());
}

std::unique_ptr<common::Params> CollectorTest::makeParams(std::vector<std::string> const& tokens) const
{
    // Fixed values for every test; the tokens follow them.
    std::vector<std::string> arguments{"LoggerProcess",  "-MonitoringUrl", baseUrl(),    "-MonitoringApiKey",
                                       "key-1",          "-InstallationId", "inst-1",    "-CompanyId",
                                       "acme",           "-HostId",        "host-1",    "-SessionType",
                                       "Attended",       "-SessionId",     "session-1", "-ThingName",
                                       "thing-1"};
    arguments.insert(arguments.end(), tokens.begin(), tokens.end());
    auto layered = std::make_unique<common::Params>();
    // A single command-line layer at index 0, opened ReadRemove.
    layered->addLayer(std::make_unique<common::CommandLineParams>(arguments, common::IParams::AccessLevel::ReadRemove),
                      0, false);
    return layered;
}

loggerprocess::LogCollector::Options CollectorTest::options(loggerprocess::LoggerTimings timings) const
{
    loggerprocess::LogCollector::Options options;
    options.timings = timings;
    // Cache and updater folder are the same appdata folder.
    options.cacheFolder = appdata;
    options.updaterFolder = appdata;
    options.sessionParamsFile = dir / "params.json";
    // Proxy credentials come from the fixture's proxyCredentials.
    options.credentialStorage = std::make_unique<StoredCredentials>(proxyCredentials);
    return options;
}

loggerprocess::LogCollector& CollectorTest::makeCollector(std::vector<std::string> const& tokens,
                                                          loggerprocess::LoggerTimings timings)
{
    // An earlier collector is destroyed first and its deferred deletes flushed.
    destroyCollector();
    params = makeParams(tokens);
    collector = std::make_unique<loggerprocess::LogCollector>(*params, options(timings));
    QObject::connect(collector.get(), &loggerprocess::LogCollector::requestFailed,
                     [this](QString const& text) { failures.push_back(text); });
    QObject::connect(collector.get(), &loggerprocess::LogCollector::flushFinished, [this] { ++finishedCount; });
    return *collector;
}

void CollectorTest::destroyCollector()
{
    collector.reset();
    // Replies scheduled for deletion go now, while their manager is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::vector<std::string> CollectorTest::uploadedMessages() const
{
    std::vector<std::string> messages;
    // Messages of all uploads in upload order, flattened into one list.
    for (auto const& upload : ingestion.uploads().all())
        for (auto const& message : upload.messages())
            messages.push_back(message);
    return messages;
}

bool CollectorTest::waitForUploads(std::size_t count, std::chrono::milliseconds timeout)
{
    // At least `count` uploads; more also satisfies it.
    return runUntil([&] { return ingestion.uploads().size() >= count; }, timeout);
}

std::vector<std::filesystem::path> CollectorTest::cacheFiles() const
{
    std::vector<std::filesystem::path> files;
    for (auto const& entry : std::filesystem::directory_iterator(appdata))
        if (entry.path().filename().string().starts_with("CachedLogs"))
            files.push_back(entry.path());
    // Sorted by path so the order does not depend on the directory listing.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace loggertest
