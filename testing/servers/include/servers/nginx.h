#pragma once
// nginx as a test's web server on 127.0.0.1: one process (no master, no
// workers under another user), its configuration, logs and temporary files
// in a folder of its own, its files served from root().
//
// The test gives the directives of the one server block (locations, headers,
// return codes); every request is logged in the access log as one line
// "<method> <uri> <status> via=<Via header>", so a test sees how often it
// was asked and whether a proxy was on the way. With a certificate the block
// answers HTTPS on a second port as well.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"

namespace servers {

class Nginx {
public:
    // The PEM files of the certificate it shows on its HTTPS port.
    struct Tls {
        std::filesystem::path certificateFile;
        std::filesystem::path privateKeyFile;
    };

    explicit Nginx(std::string serverDirectives = {}, std::optional<Tls> tls = std::nullopt);
    ~Nginx(); // stops it
    Nginx(Nginx const&) = delete;
    Nginx& operator=(Nginx const&) = delete;

    // Whether it listens; when not, failure() says why (for a test's skip).
    bool started() const { return process_ != nullptr; }
    std::string const& failure() const { return failure_; }

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string const& path = "/") const;
    // The HTTPS port; 0 without a certificate.
    std::uint16_t tlsPort() const { return tlsPort_; }
    // The folder it serves files from.
    std::filesystem::path root() const { return folder_ / "www"; }
    // Puts a file below root().
    void serve(std::filesystem::path const& relative, std::string const& content) const;

    // The access log's lines so far.
    std::vector<std::string> requests() const;

private:
    bool startOnUnusedPorts(std::string const& serverDirectives, std::optional<Tls> const& tls);

    fixtures::TempDir folder_;
    std::unique_ptr<fixtures::ChildProcess> process_;
    std::uint16_t port_ = 0;
    std::uint16_t tlsPort_ = 0;
    std::string failure_;
};

} // namespace servers
