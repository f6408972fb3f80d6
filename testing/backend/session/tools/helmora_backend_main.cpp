// helmora-backend: the local backend's session side on 127.0.0.1, plain and
// TLS, as a scripted technician for the demo. It prints its addresses, every
// message the applet sends, and the steps of the scenario it runs; with a
// scenario it ends when the scenario does (exit code 0 when every step
// passed, 1 when one failed), without one it serves until SIGINT or SIGTERM.

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "backend-session/scenario.h"
#include "backend-session/session_backend.h"
#include "backend/server.h"
#include "backend/test_ca.h"
#include "osapi/files.h"

namespace {

constexpr char const* kUsage = R"(usage: helmora-backend [options]
  --script FILE          run this scenario, then end (default: serve until stopped)
  --expect-timeout SECS  how long an expect of the scenario waits by default (30)
  --pin PIN              the PIN the session waits for (123456)
  --session-id ID        the session's id
  --certificates DIR     write the test CA (ca.pem) and the server's certificate here
                         (default: a temporary folder, removed at the end)
  --ready-file FILE      once listening, write the addresses there as JSON
  --quiet                do not print the applet's messages
)";

struct Arguments {
    std::optional<std::string> script;
    int expectTimeoutSeconds = 30;
    std::optional<std::string> pin;
    std::optional<std::string> sessionId;
    std::optional<std::filesystem::path> certificates;
    std::optional<std::filesystem::path> readyFile;
    bool quiet = false;
};

std::optional<Arguments> parseArguments(int argc, char** argv)
{
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        std::string const option = argv[i];
        if (option == "--quiet") {
            arguments.quiet = true;
            continue;
        }
        if (i + 1 >= argc)
            return std::nullopt;
        std::string const value = argv[++i];
        if (option == "--script") {
            arguments.script = value;
        } else if (option == "--expect-timeout") {
            arguments.expectTimeoutSeconds = std::atoi(value.c_str());
            if (arguments.expectTimeoutSeconds <= 0)
                return std::nullopt;
        } else if (option == "--pin") {
            arguments.pin = value;
        } else if (option == "--session-id") {
            arguments.sessionId = value;
        } else if (option == "--certificates") {
            arguments.certificates = value;
        } else if (option == "--ready-file") {
            arguments.readyFile = value;
        } else {
            return std::nullopt;
        }
    }
    return arguments;
}

std::mutex outputMutex;

void print(std::string const& line)
{
    std::lock_guard lock(outputMutex);
    std::cout << line << std::endl;
}

// The folder of the certificates; a temporary one goes with the object.
class CertificateFolder {
public:
    explicit CertificateFolder(std::optional<std::filesystem::path> const& chosen)
    {
        if (chosen) {
            path_ = *chosen;
            std::filesystem::create_directories(path_);
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "helmora-backend-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary folder");
        path_ = pattern;
        temporary_ = true;
    }
    ~CertificateFolder() { remove(); }
    void remove()
    {
        if (temporary_) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
            temporary_ = false;
        }
    }
    std::filesystem::path const& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool temporary_ = false;
};

bool writeReadyFile(std::filesystem::path const& file, backend::SessionBackend const& session,
                    std::filesystem::path const& caFile)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    auto member = [&](char const* key, std::string const& value) {
        writer.Key(key);
        writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    };
    writer.StartObject();
    member("websiteUrl", session.websiteUrl(true));
    member("plainWebsiteUrl", session.websiteUrl(false));
    member("webSocketUrl", session.webSocketUrl(true));
    member("pinCode", session.pinCode());
    member("sessionId", session.sessionId());
    member("caFile", caFile.string());
    writer.EndObject();
    // Replaced whole, so a reader never sees half of it.
    return !osapi::replaceFile(file, std::string(buffer.GetString()) + '\n', 0644, ".tmp");
}

} // namespace

int main(int argc, char** argv)
{
    auto const arguments = parseArguments(argc, argv);
    if (!arguments) {
        std::cerr << kUsage;
        return 2;
    }
    std::optional<backend::Scenario> scenario;
    if (arguments->script) {
        std::string error;
        scenario = backend::Scenario::load(*arguments->script, error);
        if (!scenario) {
            std::cerr << "helmora-backend: " << error << '\n';
            return 2;
        }
    }

    // Every thread started from here on leaves the stop signals to sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    CertificateFolder folder(arguments->certificates);
    auto const pki = backend::TestPki::create(folder.path());
    if (!pki) {
        std::cerr << "helmora-backend: cannot make the test certificates\n";
        return 1;
    }
    backend::Server server({.tls = pki->server});
    backend::SessionBackend::Options options;
    if (arguments->pin)
        options.pinCode = *arguments->pin;
    if (arguments->sessionId)
        options.sessionId = *arguments->sessionId;
    if (!arguments->quiet)
        options.onMessage = [](backend::AppletMessage const& message) { print("  <- " + message.summary); };
    backend::SessionBackend session(server, std::move(options));
    if (!server.start()) {
        std::cerr << "helmora-backend: cannot listen\n";
        return 1;
    }
    print("helmora-backend: session " + session.sessionId() + " waits for PIN " + session.pinCode());
    print("  WebsiteUrl      " + session.websiteUrl(true));
    print("  plain           " + session.websiteUrl(false));
    print("  session socket  " + session.webSocketUrl(true));
    print("  trusted CA      " + pki->caFile.string() + " (HELMORA_EXTRA_CA_FILE)");
    // Leaves at once, also while the scenario's thread runs (it may be
    // waiting for the applet).
    auto const leave = [&](std::thread& runner, int code) {
        if (runner.joinable()) {
            server.stop();
            folder.remove();
            std::_Exit(code);
        }
        return code;
    };

    // The ready file lets applets in: written once the scenario's answers to
    // them are in place.
    std::promise<void> prepared;
    std::optional<bool> passed;
    std::mutex doneMutex;
    std::thread runner;
    if (scenario) {
        // Every message the applet sends is printed as it comes (unless
        // quiet): the line an expect step gives for the one it awaited would
        // say it a second time.
        const bool shown = !arguments->quiet;
        const auto report = [shown](std::string const& line) {
            if (!(shown && line.rfind("  <- ", 0) == 0))
                print(line);
        };
        runner = std::thread([&, report] {
            bool const result = scenario->run(session, report, std::chrono::seconds(arguments->expectTimeoutSeconds),
                                              [&] { prepared.set_value(); });
            std::lock_guard lock(doneMutex);
            passed = result;
        });
    } else {
        prepared.set_value();
    }
    prepared.get_future().wait();
    if (arguments->readyFile && !writeReadyFile(*arguments->readyFile, session, pki->caFile)) {
        std::cerr << "helmora-backend: cannot write " << arguments->readyFile->string() << '\n';
        return leave(runner, 1);
    }

    timespec const poll{0, 50 * 1000 * 1000};
    for (;;) {
        int const signal = sigtimedwait(&stopSignals, nullptr, &poll);
        if (signal == SIGINT || signal == SIGTERM) {
            print("helmora-backend: stopped");
            // Stopped during a scenario, it has not passed.
            return leave(runner, runner.joinable() ? 1 : 0);
        }
        std::lock_guard lock(doneMutex);
        if (passed)
            break;
    }
    runner.join();
    print(*passed ? "helmora-backend: the scenario passed" : "helmora-backend: the scenario failed");
    return *passed ? 0 : 1;
}
