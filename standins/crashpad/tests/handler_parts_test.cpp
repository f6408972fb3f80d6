// The handler program's parts that need no second process.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "capture.h"
#include "fixtures/temp_dir.h"
#include "handler_protocol.h"
#include "upload.h"

using namespace crashpad;

// The test uses a path with a space, an address with a doubled slash, an annotation value holding
// '=' and a space, and an empty value.
TEST(HandlerArguments, RoundTrip)
{
    protocol::HandlerOptions options;
    options.clientFd = 3;
    options.database = "/tmp/App CrashReportDB";
    options.metricsDir = "/tmp/metrics";
    options.url = "https://example.test//api/dump";
    options.annotations = {{"format", "minidump"}, {"note", "a=b c"}, {"empty", ""}};
    options.attachments = {"/tmp/params.json"};
    const auto arguments = protocol::handlerArguments(options, {"--extra", "plain"});
    const auto parsed = protocol::parseHandlerArguments(arguments);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->clientFd, 3);
    EXPECT_EQ(parsed->database, options.database);
    EXPECT_EQ(parsed->metricsDir, options.metricsDir);
    EXPECT_EQ(parsed->url, options.url);
    EXPECT_EQ(parsed->annotations, options.annotations);
    EXPECT_EQ(parsed->attachments, options.attachments);
    // Extras that look like no known option end up in unknown, in their order.
    EXPECT_EQ(parsed->unknown, (std::vector<std::string>{"--extra", "plain"}));
}

TEST(HandlerArguments, ClientAndDatabaseAreRequired)
{
    // The cases are: no socket, no folder, a non-numeric socket and a negative socket. Only the
    // last call has both, valid.
    EXPECT_FALSE(protocol::parseHandlerArguments({"--report-folder=/x"}));
    EXPECT_FALSE(protocol::parseHandlerArguments({"--client-socket=3"}));
    EXPECT_FALSE(protocol::parseHandlerArguments({"--client-socket=x3", "--report-folder=/x"}));
    EXPECT_FALSE(protocol::parseHandlerArguments({"--client-socket=-1", "--report-folder=/x"}));
    EXPECT_TRUE(protocol::parseHandlerArguments({"--client-socket=3", "--report-folder=/x"}));
}

// Accepted: any case of the scheme, 443 filled in for https without a port, a doubled slash kept
// in the target, the fragment dropped, the query kept, IPv6 brackets stripped, and "/" supplied
// when the path is missing. Rejected: other schemes, user info, an empty host, ports 0 or above
// 65535, a non-numeric port, an unclosed bracket, and an empty string.
TEST(UploadAddress, Parsing)
{
    struct Case {
        const char* url;
        bool valid;
        bool tls;
        const char* host;
        const char* port;
        const char* target;
    } cases[] = {
        {"https://logs.example.test/api/dump", true, true, "logs.example.test", "443", "/api/dump"},
        {"HTTPS://logs.example.test:8443//api/dump", true, true, "logs.example.test", "8443", "//api/dump"},
        {"http://127.0.0.1:8080/api/dump?x=1#frag", true, false, "127.0.0.1", "8080", "/api/dump?x=1"},
        {"http://[::1]:81/a", true, false, "::1", "81", "/a"},
        {"https://host", true, true, "host", "443", "/"},
        {"https://host?q", true, true, "host", "443", "/?q"},
        {"ftp://host/a", false, false, "", "", ""},
        {"https://user:pw@host/a", false, false, "", "", ""},
        {"https:///a", false, false, "", "", ""},
        {"https://host:0/a", false, false, "", "", ""},
        {"https://host:70000/a", false, false, "", "", ""},
        {"https://host:12x/a", false, false, "", "", ""},
        {"https://[::1/a", false, false, "", "", ""},
        {"", false, false, "", "", ""},
    };
    for (auto const& c : cases) {
        const auto address = handler::parseUploadAddress(c.url);
        ASSERT_EQ(address.has_value(), c.valid) << c.url;
        if (!c.valid)
            continue;
        EXPECT_EQ(address->tls, c.tls) << c.url;
        EXPECT_EQ(address->host, c.host) << c.url;
        EXPECT_EQ(address->port, c.port) << c.url;
        EXPECT_EQ(address->target, c.target) << c.url;
    }
}

// The field whose name holds a quote is left out. The report comes last as an octet-stream part
// with its raw bytes, followed by the closing boundary.
TEST(MultipartBody, FieldsThenTheReport)
{
    handler::Upload upload;
    upload.fields = {{"format", "minidump"}, {"version", "1.2"}, {"bad\"name", "x"}};
    upload.fileName = "id.report";
    // These 8 bytes include a NUL and a CRLF, which must pass through unchanged.
    upload.content = std::string("bytes\0\r\n", 8);
    const auto body = handler::multipartBody(upload, "B");
    EXPECT_EQ(body, std::string("--B\r\nContent-Disposition: form-data; name=\"format\"\r\n\r\nminidump\r\n"
                                "--B\r\nContent-Disposition: form-data; name=\"version\"\r\n\r\n1.2\r\n"
                                "--B\r\nContent-Disposition: form-data; name=\"report\"; filename=\"id.report\"\r\n"
                                "Content-Type: application/octet-stream\r\n\r\n") +
                        upload.content + "\r\n--B--\r\n");
}

TEST(Capture, StackExcerptStopsAtTheEndOfItsMapping)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    auto* memory = static_cast<char*>(
        ::mmap(nullptr, static_cast<std::size_t>(page) * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(memory, MAP_FAILED);
    ::munmap(memory + page, static_cast<std::size_t>(page)); // nothing mapped after the first page
    std::fill(memory, memory + page, 'z');
    memory[page - 1] = 'e';

    const auto maps = fixtures::readFile("/proc/self/maps");
    // The address lies 16 bytes before the end of the first page.
    const auto address = reinterpret_cast<std::uintptr_t>(memory) + static_cast<std::uintptr_t>(page) - 16;
    const auto end = handler::mappingEnd(maps, address);
    EXPECT_EQ(end, reinterpret_cast<std::uintptr_t>(memory) + static_cast<std::uintptr_t>(page));
    // Address 8 lies in no mapping, which gives 0.
    EXPECT_EQ(handler::mappingEnd(maps, 8), 0u);

    const auto bytes = handler::readMemory(::getpid(), address, static_cast<std::size_t>(end - address));
    // Reading up to the mapping end yields the last 16 bytes: fifteen 'z' and the marker 'e'.
    EXPECT_EQ(bytes, std::string(15, 'z') + "e");
    // An unreadable address gives an empty string rather than an error.
    EXPECT_TRUE(handler::readMemory(::getpid(), 8, 64).empty());
    ::munmap(memory, static_cast<std::size_t>(page));
}
