#pragma once
// What the in-process tests of the logger's classes share: the process's
// application object, a working folder of their own, the log-ingestion
// endpoint of the local backend over TLS (trusted through the extra CA file,
// as the logger trusts it), the logger's parameters, and running the event
// loop until something has happened.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <QJsonDocument>
#include <QString>

#include <gtest/gtest.h>

#include "backend/log_ingestion.h"
#include "backend/server.h"
#include "common/credentials/credential_storage.h"
#include "fixtures/temp_dir.h"
#include "log_collector.h"
#include "logger_timings.h"
#include "service-runtime/params/params.h"

namespace loggertest {

using namespace std::chrono_literals;

// Runs the event loop until `done` holds (true) or the time is up (false).
bool runUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = 20s);
// Runs the event loop for `duration`: for checking that something does not
// happen within a time that would be plenty for it.
void runFor(std::chrono::milliseconds duration);

// Timings short enough for tests: nothing waits longer than a second or two.
loggerprocess::LoggerTimings fastTimings();

// An event object {"app": app, "message": message}.
QJsonDocument event(std::string const& message, std::string const& app = "Attended");

// The proxy credentials the user stored, if any. Copies share them: what
// change() stores, a collector made with a copy finds.
class StoredCredentials final : public ICredentialStorage {
public:
    StoredCredentials() = default;
    StoredCredentials(std::wstring user, std::wstring password) { change(std::move(user), std::move(password)); }

    void change(std::wstring user, std::wstring password)
    {
        std::lock_guard lock(state_->mutex);
        state_->stored = std::pair(std::move(user), std::move(password));
    }

    bool saveCredentials(std::wstring const&, std::wstring const&, std::wstring const&) const override { return false; }
    bool loadCredentials(std::wstring const& label, std::wstring& user, std::wstring& password) const override
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->stored || label != common::kProxyCredentialsLabel)
            return false;
        user = state_->stored->first;
        password = state_->stored->second;
        return true;
    }

private:
    struct State {
        std::mutex mutex;
        std::optional<std::pair<std::wstring, std::wstring>> stored;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class CollectorTest : public ::testing::Test {
protected:
    CollectorTest();
    ~CollectorTest() override;

    // "https://127.0.0.1:<port>" of the trusted server.
    std::string baseUrl() const;

    // The logger's parameters: the given tokens after these defaults (a later
    // token wins): -MonitoringUrl <baseUrl>, -MonitoringApiKey key-1,
    // -InstallationId inst-1, -CompanyId acme, -HostId host-1, -SessionType
    // Attended, -SessionId session-1, -ThingName thing-1.
    std::unique_ptr<common::Params> makeParams(std::vector<std::string> const& tokens = {}) const;
    loggerprocess::LogCollector::Options options(loggerprocess::LoggerTimings timings = fastTimings()) const;

    // A collector over `params` (kept by the fixture).
    loggerprocess::LogCollector& makeCollector(std::vector<std::string> const& tokens = {},
                                               loggerprocess::LoggerTimings timings = fastTimings());
    void destroyCollector();

    // The "message"s of every event the endpoint got, in order.
    std::vector<std::string> uploadedMessages() const;
    // Runs the loop until the endpoint got at least `count` uploads.
    bool waitForUploads(std::size_t count, std::chrono::milliseconds timeout = 20s);
    // The cache files in the cache folder.
    std::vector<std::filesystem::path> cacheFiles() const;

    fixtures::TempDir dir;
    // What the collectors made from now on find in the keychain.
    StoredCredentials proxyCredentials;
    std::filesystem::path const appdata = dir / "appdata";
    backend::Server server;
    backend::LogIngestion ingestion{server};
    std::unique_ptr<common::Params> params;
    std::unique_ptr<loggerprocess::LogCollector> collector;
    std::vector<QString> failures; // requestFailed texts
    int finishedCount = 0;         // flushFinished emissions

private:
    struct Environment;
    std::unique_ptr<Environment> environment_;
};

} // namespace loggertest
