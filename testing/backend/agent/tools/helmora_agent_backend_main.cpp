// helmora-agent-backend: the agent side of the local backend on 127.0.0.1
// (TLS) for the agent's demo. It accepts the agent's link with one company
// token, sends heartbeats, prints every opening, every frame the agent sends
// (heartbeats counted, not printed) and every end of a connection, and sends
// the commands it reads, one JSON text a line, from the --commands file (a
// FIFO the demo writes) to the newest connection. It serves until SIGINT or
// SIGTERM, or until the commands file says "quit".

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "backend-agent/agent_backend.h"
#include "backend/server.h"
#include "backend/test_ca.h"
#include "osapi/files.h"

namespace {

// Printed to stderr, followed by exit code 2, whenever parseArguments fails.
constexpr char const* kUsage = R"(usage: helmora-agent-backend [options]
  --company-token TOKEN  the company token the link accepts (demo-company)
  --device-token TOKEN   the device token handed out for it (demo-device)
  --heartbeat-ms N       the backend's heartbeat period (2000)
  --certificates DIR     write the test CA (ca.pem) and the server's certificate here
  --ready-file FILE      once listening, write the link's address and the CA file there as JSON
  --commands FILE        read commands from FILE (a FIFO), one JSON text a line; "quit" ends
)";

struct Arguments {
    std::string companyToken = "demo-company";
    std::string deviceToken = "demo-device";
    int heartbeatMs = 2000;
    std::optional<std::filesystem::path> certificates;
    std::optional<std::filesystem::path> readyFile;
    std::optional<std::filesystem::path> commands;
};

// Options come strictly in pairs. A trailing option with no value, or any unknown option, returns
// nullopt.
std::optional<Arguments> parseArguments(int argc, char** argv)
{
    Arguments arguments;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc)
            return std::nullopt;
        std::string const option = argv[i];
        std::string const value = argv[i + 1];
        if (option == "--company-token")
            arguments.companyToken = value;
        else if (option == "--device-token")
            arguments.deviceToken = value;
        else if (option == "--heartbeat-ms")
            arguments.heartbeatMs = std::atoi(value.c_str());
        else if (option == "--certificates")
            arguments.certificates = value;
        else if (option == "--ready-file")
            arguments.readyFile = value;
        else if (option == "--commands")
            arguments.commands = value;
        else
            return std::nullopt;
    }
    if (arguments.heartbeatMs < 0)
        return std::nullopt;
    return arguments;
}

std::mutex outputMutex;

// Locked so that each line is written out whole.
void print(std::string const& line)
{
    std::lock_guard lock(outputMutex);
    std::cout << line << std::endl;
}

// Returns true on success; replaceFile's result counts as a failure whenever it is truthy.
bool writeReadyFile(std::filesystem::path const& file, std::string const& connectionUrl,
                    std::filesystem::path const& caFile)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("connectionUrl");
    writer.String(connectionUrl.c_str());
    writer.Key("caFile");
    writer.String(caFile.string().c_str());
    writer.EndObject();
    // Replaced whole, so a reader never sees half of it.
    return !osapi::replaceFile(file, std::string(buffer.GetString()) + '\n', 0644, ".tmp");
}

// What has been printed of each connection.
struct Seen {
    std::shared_ptr<backend::AgentLink> link;
    // Index of the next frame of this link that has not been handled yet.
    std::size_t frames = 0;
    std::size_t heartbeats = 0;
    // Makes sure the "link closed" line is printed only once per link.
    bool ended = false;
};

} // namespace

int main(int argc, char** argv)
{
    auto const arguments = parseArguments(argc, argv);
    if (!arguments) {
        std::cerr << kUsage;
        return 2;
    }
    // Blocked before the server and reader threads exist, so those threads inherit the mask and
    // the signals stay pending for sigtimedwait in the loop below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // A folder given on the command line is kept; a temporary one is removed at the end.
    std::filesystem::path folder;
    if (arguments->certificates) {
        folder = *arguments->certificates;
    } else {
        // mkdtemp replaces the XXXXXX in place, which is why it writes through pattern.data().
        std::string pattern = (std::filesystem::temp_directory_path() / "helmora-agent-backend-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::cerr << "helmora-agent-backend: cannot make a temporary folder\n";
            return 1;
        }
        folder = pattern;
    }
    std::filesystem::create_directories(folder);
    auto const pki = backend::TestPki::create(folder);
    if (!pki) {
        std::cerr << "helmora-agent-backend: cannot make the test certificates\n";
        return 1;
    }
    backend::Server server({.tls = pki->server});
    backend::AgentBackend agent(server);
    agent.addCompanyToken(arguments->companyToken, arguments->deviceToken);
    // The other fields keep their defaults, so the token is acknowledged on open and heartbeats
    // follow from then on.
    agent.scriptLink({.heartbeatPeriod = std::chrono::milliseconds(arguments->heartbeatMs)});
    if (!server.start()) {
        std::cerr << "helmora-agent-backend: cannot listen\n";
        return 1;
    }
    print("helmora-agent-backend: the agent's link at " + agent.connectionUrl(true));
    print("  company token   " + arguments->companyToken);
    print("  trusted CA      " + pki->caFile.string() + " (HELMORA_EXTRA_CA_FILE)");
    // Written only after start(), so the address it records is already listening.
    if (arguments->readyFile && !writeReadyFile(*arguments->readyFile, agent.connectionUrl(true), pki->caFile)) {
        std::cerr << "helmora-agent-backend: cannot write " << arguments->readyFile->string() << '\n';
        return 1;
    }

    // Commands arrive on a thread of their own: opening a FIFO waits for its writer.
    std::mutex commandMutex;
    std::vector<std::string> commands;
    bool quit = false;
    std::thread reader;
    if (arguments->commands) {
        // Captures main's locals by reference. It is detached because it can wait indefinitely in
        // open or getline; _Exit at the end ends the process either way.
        reader = std::thread([&, path = *arguments->commands] {
            std::ifstream in(path);
            // End of file, which happens when the writer closes the FIFO, ends the reader without
            // quitting; after that no further commands are read.
            for (std::string line; std::getline(in, line);) {
                std::lock_guard lock(commandMutex);
                if (line == "quit") {
                    quit = true;
                    return;
                }
                if (!line.empty())
                    commands.push_back(line);
            }
        });
        reader.detach();
    }

    // Index of the next opening to print.
    std::size_t openingsSeen = 0;
    std::vector<Seen> links;
    // 50 ms, which sigtimedwait waits for a signal before timing out, so the loop polls the
    // recordings about 20 times a second.
    timespec const poll{0, 50 * 1000 * 1000};
    for (;;) {
        int const signal = sigtimedwait(&stopSignals, nullptr, &poll);
        if (signal == SIGINT || signal == SIGTERM)
            break;
        // all() returns a snapshot; only the entries past openingsSeen are printed.
        auto const openings = agent.openings().all();
        for (; openingsSeen < openings.size(); ++openingsSeen) {
            auto const& opening = openings[openingsSeen];
            print("  link opened (status " + std::to_string(opening.status) + ") with the token \"" +
                  opening.tokenValue + "\"");
        }
        auto const accepted = agent.links().all();
        // Appended in acceptance order, so links.back() is always the newest accepted connection.
        for (std::size_t i = links.size(); i < accepted.size(); ++i)
            links.push_back({accepted[i]});
        for (auto& seen : links) {
            auto const frames = seen.link->frames().all();
            for (; seen.frames < frames.size(); ++seen.frames) {
                auto const& frame = frames[seen.frames];
                if (frame.type == "Heartbeat") {
                    // Heartbeats are counted, and only the first one is printed.
                    if (++seen.heartbeats == 1)
                        print("  <- Heartbeat (the first; later ones are not printed)");
                    continue;
                }
                // An untyped frame is shown as its first 120 bytes.
                print("  <- " + (frame.type.empty() ? frame.data.substr(0, 120) : frame.type));
            }
            // A closed link is noticed by polling isOpen rather than through any callback.
            if (!seen.ended && !seen.link->isOpen()) {
                seen.ended = true;
                print("  link closed (" + std::to_string(seen.heartbeats) + " heartbeats from the agent)");
            }
        }
        std::vector<std::string> toSend;
        bool ending = false;
        {
            std::lock_guard lock(commandMutex);
            // Swapping empties the shared list under the lock, so commands are sent with the lock
            // released.
            toSend.swap(commands);
            ending = quit;
        }
        for (auto const& command : toSend) {
            // A command goes only to the newest link. If that link has ended, the command is
            // dropped without a retry, even if an older link is still open.
            if (links.empty() || links.back().ended) {
                print("  (no open link for " + command + ")");
                continue;
            }
            print("  -> " + command);
            links.back().link->sendCommand(command);
        }
        // Stops only after sending the commands that were read before "quit".
        if (ending)
            break;
    }
    print("helmora-agent-backend: stopped");
    server.stop();
    if (!arguments->certificates) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    // _Exit skips every destructor, so server.stop() and the folder removal above are the only
    // cleanup that runs. The exit code is 0 whether a signal or "quit" ended the loop.
    std::_Exit(0);
}
