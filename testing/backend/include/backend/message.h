#pragma once
// What the local backend receives and what it answers: HTTP requests as the
// server recorded them, and scripted replies.

#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace backend {

// HTTP header fields in the order they were given. Names keep their spelling;
// every lookup ignores letter case.
class Headers {
public:
    using Field = std::pair<std::string, std::string>;

    Headers() = default;
    Headers(std::initializer_list<Field> fields);

    // Appends a field; an earlier field of the same name stays.
    void add(std::string name, std::string value);
    // Replaces every field of that name by this one.
    void set(std::string name, std::string value);
    void remove(std::string_view name);

    bool contains(std::string_view name) const;
    // The first field of that name.
    std::optional<std::string> get(std::string_view name) const;
    // The first field of that name, or an empty text.
    std::string value(std::string_view name) const;
    std::vector<std::string> values(std::string_view name) const;

    std::vector<Field> const& fields() const { return fields_; }

private:
    std::vector<Field> fields_;
};

bool equalsIgnoringCase(std::string_view a, std::string_view b);

// "%XX" sequences of a path or query decoded; anything else (a "%" without
// two hexadecimal digits, "+") as it is.
std::string percentDecoded(std::string_view text);

// One request, complete with its body, as it arrived.
struct Request {
    std::string method{};
    std::string target{}; // as sent: origin form ("/a?b=1"), or absolute / authority form at the proxy
    std::string path{};   // the target up to '?'
    std::string query{};  // after '?', without it
    Headers headers{};
    std::string body{};
    bool tls = false;
};

// How a reply's body is delimited.
enum class Framing {
    ContentLength, // a Content-Length header (unless the reply sets its own)
    Chunked,       // Transfer-Encoding: chunked, one chunk per piece
    UntilClose,    // no length at all: the body ends when the server closes the connection
};

// A scripted answer. An aggregate, so tests can write
//   Reply{.status = 404, .body = "gone"}.
struct Reply {
    int status = 200;
    Headers headers{};
    std::string body{};
    Framing framing = Framing::ContentLength;

    // Waits before the status line goes out.
    std::chrono::milliseconds delay{0};
    // The body goes out in pieces of this many bytes (0: one piece) with a
    // pause before every piece but the first: a slow transfer with progress.
    std::size_t pieceSize = 0;
    std::chrono::milliseconds pieceDelay{0};
    // Before every piece but the first the server also waits, up to a
    // minute, until this answers true for the number of bytes sent so far:
    // a test that answers once its client has taken them gets each piece to
    // the client on its own, however loaded the machine. Called on the
    // server's thread.
    std::function<bool(std::size_t sent)> pieceTaken{};
    // Never answers: the connection stays open and silent until the server stops.
    bool hang = false;
    // Sends the head and only this many body bytes, then closes the connection.
    std::optional<std::size_t> closeAfterBodyBytes{};
    // Answers with "Connection: close" and closes after the reply.
    bool closeConnection = false;

    static Reply text(int status, std::string body, std::string contentType = "text/plain");
    static Reply json(int status, std::string body);
    static Reply hangForever();
};

} // namespace backend
