/*
 * Starts nginx as a foreground child on free loopback ports with a configuration generated into
 * its temporary folder, retrying on new ports up to five times, and stops it with SIGTERM. The
 * constructor leaves process_ set only when the server accepted connections on each of its ports;
 * otherwise failure_ holds the last attempt's reason. Requests are read back from the access log
 * in the line format the configuration defines.
 */
#include "servers/nginx.h"

#include <csignal>
#include <sstream>

#include "program.h"
#include "servers/loopback.h"

using namespace std::chrono_literals;

namespace servers {

Nginx::Nginx(std::string serverDirectives, std::optional<Tls> tls)
{
    std::filesystem::create_directories(root());
    // Ports are picked before nginx binds them, so another process may take one in between; a
    // failed attempt is reset and retried with new ports.
    for (int attempt = 0; attempt < 5 && !process_; ++attempt)
        if (!startOnUnusedPorts(serverDirectives, tls))
            process_.reset();
}

bool Nginx::startOnUnusedPorts(std::string const& serverDirectives, std::optional<Tls> const& tls)
{
    std::string const program = installedProgram({"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"});
    if (program.empty()) {
        failure_ = "nginx is not installed (scripts/install-deps installs it)";
        return false;
    }
    port_ = unusedPort();
    tlsPort_ = tls ? unusedPort() : 0;
    // Each unusedPort call closes its probe, so the second call can return the first port again;
    // that case is refused.
    if (port_ == 0 || (tls && (tlsPort_ == 0 || tlsPort_ == port_))) {
        failure_ = "no free port on 127.0.0.1";
        return false;
    }
    auto const in = [&](const char* name) { return (folder_ / name).string(); };
    // One process that stays in the foreground: started by root, workers
    // would switch to a user who cannot read the test's folder.
    std::ostringstream config;
    config << "master_process off;\n"
           << "daemon off;\n"
           << "pid " << in("nginx.pid") << ";\n"
           << "error_log " << in("error.log") << " info;\n"
           << "events { worker_connections 64; }\n"
           << "http {\n"
           << "  log_format lines '$request_method $request_uri $status via=$http_via';\n"
           << "  access_log " << in("access.log") << " lines;\n"
           << "  client_body_temp_path " << in("body") << ";\n"
           << "  proxy_temp_path " << in("proxy") << ";\n"
           << "  fastcgi_temp_path " << in("fastcgi") << ";\n"
           << "  uwsgi_temp_path " << in("uwsgi") << ";\n"
           << "  scgi_temp_path " << in("scgi") << ";\n"
           << "  default_type application/octet-stream;\n"
           << "  server {\n"
           << "    listen 127.0.0.1:" << port_ << ";\n";
    if (tls)
        config << "    listen 127.0.0.1:" << tlsPort_ << " ssl;\n"
               << "    ssl_certificate " << tls->certificateFile.string() << ";\n"
               << "    ssl_certificate_key " << tls->privateKeyFile.string() << ";\n";
    // The test's directives are written verbatim into the server block after root, so an error in
    // them keeps nginx from starting and shows up in failure_.
    config << "    root " << root().string() << ";\n" << serverDirectives << "\n  }\n}\n";
    fixtures::writeFile(folder_ / "nginx.conf", config.str());
    // The old output is removed so failure_ carries only this attempt's output.
    std::filesystem::remove(folder_ / "output");
    try {
        process_ = std::make_unique<fixtures::ChildProcess>(
            std::vector<std::string>{program, "-e", in("error.log"), "-p", folder_.path().string(), "-c",
                                     in("nginx.conf")},
            folder_ / "output");
    } catch (std::exception const& error) {
        failure_ = std::string("nginx could not be run: ") + error.what();
        return false;
    }
    // Both ports must accept within 20 s each, and wait(0ms) must report no exit, so a port
    // answered by some other server while nginx died does not pass.
    if (acceptsConnections(port_, 20s) && (!tls || acceptsConnections(tlsPort_, 20s)) && !process_->wait(0ms))
        return true;
    failure_ = "nginx did not listen: " + fixtures::readFile(folder_ / "output") + fixtures::readFile(folder_ / "error.log");
    return false;
}

Nginx::~Nginx()
{
    // Only a process still running is signalled, and the wait for it is bounded at 10 s.
    if (process_ && fixtures::isRunning(process_->pid())) {
        ::kill(process_->pid(), SIGTERM);
        process_->wait(10s);
    }
}

std::string Nginx::url(std::string const& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void Nginx::serve(std::filesystem::path const& relative, std::string const& content) const
{
    std::filesystem::create_directories((root() / relative).parent_path());
    fixtures::writeFile(root() / relative, content);
}

std::vector<std::string> Nginx::requests() const
{
    std::vector<std::string> lines;
    // Before nginx wrote any request the log may not exist; that gives an empty list rather than a
    // read error.
    std::istringstream log(std::filesystem::exists(folder_ / "access.log") ? fixtures::readFile(folder_ / "access.log")
                                                                          : std::string());
    for (std::string line; std::getline(log, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

} // namespace servers
