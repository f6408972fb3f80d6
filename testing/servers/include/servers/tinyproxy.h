#pragma once
// tinyproxy as a test's HTTP proxy on 127.0.0.1, in the foreground, its
// configuration, log and pid file in a folder of its own. It forwards plain
// requests (adding its "Via" header) and tunnels CONNECT to any port.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"

namespace servers {

class Tinyproxy {
public:
    struct Options {
        // Only requests with these Basic credentials pass; others get 407.
        std::optional<std::string> user{};
        std::string password{};
    };

    Tinyproxy() : Tinyproxy(Options{}) {}
    explicit Tinyproxy(Options options);
    ~Tinyproxy(); // stops it
    Tinyproxy(Tinyproxy const&) = delete;
    Tinyproxy& operator=(Tinyproxy const&) = delete;

    // Whether it listens; when not, failure() says why (for a test's skip).
    bool started() const { return process_ != nullptr; }
    std::string const& failure() const { return failure_; }

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string url() const;
    // What it logged so far.
    std::string log() const;
    // The request lines it received so far, in order: "GET http://host:port/path
    // HTTP/1.1", "CONNECT host:port HTTP/1.1".
    std::vector<std::string> requests() const;

private:
    bool startOnUnusedPort(Options const& options);

    fixtures::TempDir folder_;
    std::unique_ptr<fixtures::ChildProcess> process_;
    std::uint16_t port_ = 0;
    std::string failure_;
};

} // namespace servers
