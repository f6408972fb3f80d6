/*
 * Starts a tinyproxy process on a free loopback port, with a configuration, pid file, log and
 * output file all kept in folder_. It makes up to five tries, each with a newly chosen port.
 * startOnUnusedPort records why a try failed in failure_, and the constructor resets process_
 * after each failed try, so a non-null process_ means a proxy that accepted connections.
 * requests() turns the Info-level log into one string per request.
 */
#include "servers/tinyproxy.h"

#include <csignal>
#include <sstream>

#include "program.h"
#include "servers/loopback.h"

using namespace std::chrono_literals;

namespace servers {

Tinyproxy::Tinyproxy(Options options)
{
    // The loop stops at the first try that leaves process_ set.
    for (int attempt = 0; attempt < 5 && !process_; ++attempt)
        if (!startOnUnusedPort(options))
            process_.reset();
}

bool Tinyproxy::startOnUnusedPort(Options const& options)
{
    std::string const program = installedProgram({"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy", "/usr/local/bin/tinyproxy"});
    if (program.empty()) {
        failure_ = "tinyproxy is not installed (scripts/install-deps installs it)";
        return false;
    }
    port_ = unusedPort();
    if (port_ == 0) {
        failure_ = "no free port on 127.0.0.1";
        return false;
    }
    // No ConnectPort line: CONNECT may reach every port.
    std::ostringstream config;
    config << "Port " << port_ << "\n"
           << "Listen 127.0.0.1\n"
           << "Timeout 60\n"
           << "PidFile \"" << (folder_ / "tinyproxy.pid").string() << "\"\n"
           << "LogFile \"" << (folder_ / "tinyproxy.log").string() << "\"\n"
           << "LogLevel Info\n"
           << "MaxClients 100\n"
           << "Allow 127.0.0.1\n";
    if (options.user)
        config << "BasicAuth " << *options.user << " " << options.password << "\n";
    fixtures::writeFile(folder_ / "tinyproxy.conf", config.str());
    std::filesystem::remove(folder_ / "output");
    try {
        process_ = std::make_unique<fixtures::ChildProcess>(
            std::vector<std::string>{program, "-d", "-c", (folder_ / "tinyproxy.conf").string()}, folder_ / "output");
    } catch (std::exception const& error) {
        failure_ = std::string("tinyproxy could not be run: ") + error.what();
        return false;
    }
    // A try fails both when nothing listens within 20 s and when wait(0ms) reports true although
    // the port answered.
    if (acceptsConnections(port_, 20s) && !process_->wait(0ms))
        return true;
    // Joins tinyproxy's console output with its log, either of which may say why it did not
    // listen.
    failure_ = "tinyproxy did not listen: " + fixtures::readFile(folder_ / "output") + log();
    return false;
}

Tinyproxy::~Tinyproxy()
{
    // Only a child that is still running is signalled; it then gets up to 10 s to exit.
    if (process_ && fixtures::isRunning(process_->pid())) {
        ::kill(process_->pid(), SIGTERM);
        process_->wait(10s);
    }
}

std::string Tinyproxy::url() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string Tinyproxy::log() const
{
    auto const file = folder_ / "tinyproxy.log";
    return std::filesystem::exists(file) ? fixtures::readFile(file) : std::string();
}

std::vector<std::string> Tinyproxy::requests() const
{
    std::vector<std::string> lines;
    std::istringstream text(log());
    for (std::string line; std::getline(text, line);) {
        auto const request = line.find("]: Request (file descriptor ");
        if (request == std::string::npos)
            continue;
        auto const colon = line.find("): ", request);
        if (colon != std::string::npos)
            lines.push_back(line.substr(colon + 3));
    }
    return lines;
}

} // namespace servers
