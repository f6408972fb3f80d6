#pragma once
// The process-wide allow-list every outgoing HTTP request and WebSocket
// connection passes before it starts. It holds host patterns with wildcards
// ("*" any run of characters, "?" one character, "[...]" one character of
// the list); the whole host must match, letter case counts. With no
// patterns, which is how every process starts, every host is allowed.
//
// Answers are cached per host until the patterns change. Any thread may ask.

#include <memory>
#include <string>
#include <vector>

class QString;
class QUrl;

class HostValidator {
public:
    // The process's validator, made on first use.
    static HostValidator& instance();

    HostValidator();
    explicit HostValidator(std::vector<std::string> const& patterns);
    ~HostValidator();
    HostValidator(HostValidator const&) = delete;
    HostValidator& operator=(HostValidator const&) = delete;

    // The URL's host as the URL parser normalises it (registered names in
    // lower case), fully decoded.
    bool isUrlAllowed(QUrl const& url) const;
    bool isHostAllowed(QString const& host) const;

    // Replaces the patterns (UTF-8) and forgets the cached answers.
    void setAllowedHostPatterns(std::vector<std::string> const& patterns);

private:
    struct State;
    std::unique_ptr<State> state_;
};
