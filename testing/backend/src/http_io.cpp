/*
 * Converts a parsed Beast request into the backend's Request and builds the head of a scripted
 * Reply. toRequest splits the target at the first '?' into path and query. holdBack waits before
 * any byte of a reply goes out. replyHead picks the framing headers from the reply's Framing and
 * adds "Connection: close" when the connection won't be kept.
 */
#include "http_io.h"

namespace backend {

Request toRequest(http::request<http::string_body> const& message, bool tls)
{
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    auto const question = request.target.find('?');
    // substr with npos keeps the whole target as the path when there is no '?'; e.g. "/a?b=1"
    // gives path "/a" and query "b=1".
    request.path = request.target.substr(0, question);
    if (question != std::string::npos)
        request.query = request.target.substr(question + 1);
    for (auto const& field : message)
        request.headers.add(std::string(field.name_string()), std::string(field.value()));
    request.body = message.body();
    request.tls = tls;
    return request;
}

asio::awaitable<void> holdBack(Reply const& reply)
{
    // A hanging reply never reaches the delay, since waitForever doesn't return while the context
    // runs.
    if (reply.hang)
        co_await waitForever();
    if (reply.delay.count() > 0)
        co_await sleepFor(reply.delay);
}

bool replyMayHaveBody(int status)
{
    // 1xx, 204 and 304 replies carry no body, so no Content-Length is added and writeReply sends
    // no body bytes.
    return status >= 200 && status != 204 && status != 304;
}

std::string replyHead(Reply const& reply, bool keepAlive)
{
    http::response_header<> head;
    head.version(11);
    // Clamped so an out-of-range status still yields a three-digit code; e.g. 42 becomes 100.
    head.result(static_cast<unsigned>(std::clamp(reply.status, 100, 999)));
    for (auto const& [name, value] : reply.headers.fields())
        head.insert(name, value);
    switch (reply.framing) {
    case Framing::ContentLength:
        // A Content-Length that the script put in the headers is kept instead of the body's real
        // size.
        if (replyMayHaveBody(reply.status) && !reply.headers.contains("Content-Length"))
            head.set(http::field::content_length, std::to_string(reply.body.size()));
        break;
    case Framing::Chunked:
        head.set(http::field::transfer_encoding, "chunked");
        break;
    case Framing::UntilClose:
        break;
    }
    if (!keepAlive)
        head.set(http::field::connection, "close");
    // The writer serializes just the start line and fields, ending with the blank line.
    http::fields::writer writer(head, head.version(), head.result_int());
    return beast::buffers_to_string(writer.get());
}

} // namespace backend
