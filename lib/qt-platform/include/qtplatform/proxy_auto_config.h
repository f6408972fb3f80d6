#pragma once
// Proxy auto-configuration ("PAC") scripts: fetching one and asking its
// FindProxyForURL(url, host) which proxies to use for a URL.
//
// The script runs in a bare JavaScript engine that offers, besides the
// language itself, only the standard PAC helpers: isPlainHostName,
// dnsDomainIs, localHostOrDomainIs, isResolvable, isInNet, dnsResolve,
// convert_addr, myIpAddress, dnsDomainLevels, shExpMatch, weekdayRange,
// dateRange, timeRange and alert (which does nothing). It cannot reach files
// or the network, other than by name lookups.
//
// Every run happens on a thread of its own and is bounded by a time limit
// that covers fetching and running: a script that cannot be fetched in time
// or does not answer in time (an endless loop) is a failure. So a run may be
// started from any thread, with or without an event loop, and nothing else of
// the calling thread runs meanwhile. A process that fetches scripts over the
// network must have its QCoreApplication.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pac {

inline constexpr std::chrono::milliseconds kDefaultTimeLimit{30000};

// One element of a script's answer ("PROXY host:port; SOCKS host; DIRECT").
struct Proxy {
    enum class Kind {
        Direct, // DIRECT: no proxy, and no host
        Http,   // PROXY, HTTP
        Https,  // HTTPS
        Socks,  // SOCKS, SOCKS4, SOCKS5
        Other,  // any other keyword
    };
    Kind kind = Kind::Direct;
    std::optional<std::string> host{}; // without brackets for IPv6
    std::optional<std::uint16_t> port{};

    friend bool operator==(Proxy const&, Proxy const&) = default;
};

struct Outcome {
    enum class Status {
        Answered,   // `proxies` holds the answer
        Failed,     // `error` says why: fetching, running or the time limit
        Unreadable, // FindProxyForURL gave something other than a text
    };
    Status status = Status::Failed;
    std::string error{};
    std::vector<Proxy> proxies{};
};

// The elements of an answer in order; empty elements are skipped. Keywords
// are read regardless of letter case; a port that is not a number from 0 to
// 65535 counts as missing.
std::vector<Proxy> parseAnswer(std::string_view answer);

// Runs `script` (UTF-8) and asks it about `url`, whose host is the second
// argument. `scriptName` only names the script in error texts.
Outcome evaluate(std::string const& script, std::string const& url, std::string const& scriptName = "PAC script",
                 std::chrono::milliseconds timeLimit = kDefaultTimeLimit);

// Fetches the script at `scriptUrl` (http, https, file or data; directly,
// never through a proxy) and evaluates it, all within `timeLimit`.
Outcome run(std::string const& scriptUrl, std::string const& url,
            std::chrono::milliseconds timeLimit = kDefaultTimeLimit);

} // namespace pac
