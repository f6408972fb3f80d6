// helmora-backend from the command line: it writes its addresses once it
// listens, serves the PIN exchange and the session WebSocket over TLS with
// the CA it made, prints the applet's messages, and ends with its scenario
// (0 when it passed, 1 when not) or, without one, on SIGTERM.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"
#include "support/applet_client.h"

namespace {

using namespace test;

// The values the tool writes as JSON to its ready file once it listens.
struct Addresses {
    std::string websiteUrl;
    std::string webSocketUrl;
    std::string pinCode;
    std::string sessionId;
    std::string caFile;
};

// Polls for up to 30 seconds until the ready file exists, then reads it once. Returns nullopt if
// it never appears.
std::optional<Addresses> waitForReadyFile(std::filesystem::path const& file)
{
    if (!fixtures::eventually([&] { return std::filesystem::exists(file); }, std::chrono::seconds(30)))
        return std::nullopt;
    std::string const json = fixtures::readFile(file);
    return Addresses{jsonText(json, "websiteUrl"), jsonText(json, "webSocketUrl"), jsonText(json, "pinCode"),
                     jsonText(json, "sessionId"), jsonText(json, "caFile")};
}

// The port and path of an address "scheme://127.0.0.1:port/path".
std::pair<std::uint16_t, std::string> portAndPath(std::string const& url)
{
    auto const colon = url.rfind(':');
    auto const slash = url.find('/', colon);
    return {static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1, slash - colon - 1))),
            slash == std::string::npos ? "/" : url.substr(slash)};
}

// Each test gets its own temporary folder holding the ready file, the certificate directory, the
// scenario and the tool's captured output.
class HelmoraBackendTest : public ::testing::Test {
protected:
    // Every run uses PIN 777888 and keeps its ready file and certificates in the folder. A
    // scenario is written to test.scenario and passed with --script only when it is non-empty.
    // Extra arguments go last, and output goes to output.txt.
    std::unique_ptr<fixtures::ChildProcess> startTool(std::string const& scenario, std::vector<std::string> extra = {})
    {
        std::vector<std::string> arguments = {HELMORA_BACKEND_TOOL,
                                              "--ready-file",
                                              (folder / "ready.json").string(),
                                              "--certificates",
                                              (folder / "pki").string(),
                                              "--pin",
                                              "777888"};
        if (!scenario.empty()) {
            fixtures::writeFile(folder / "test.scenario", scenario);
            arguments.push_back("--script");
            arguments.push_back((folder / "test.scenario").string());
        }
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<fixtures::ChildProcess>(arguments, folder / "output.txt");
    }

    std::string output() const { return fixtures::readFile(folder / "output.txt"); }

    fixtures::TempDir folder;
};

TEST_F(HelmoraBackendTest, AScenarioRunsAgainstAnAppletOverTlsAndEndsTheTool)
{
    // Each line is one scenario step. The tool must see a join, answer with a pick-up, see a chat
    // message and then end.
    auto tool = startTool("expect ConnectToSession\npickedup \"Ann\"\nexpect SendChatMessage\nended technician\n");
    auto const addresses = waitForReadyFile(folder / "ready.json");
    ASSERT_TRUE(addresses) << output();
    EXPECT_EQ(addresses->pinCode, "777888");
    EXPECT_TRUE(addresses->websiteUrl.starts_with("https://127.0.0.1:")) << addresses->websiteUrl;
    EXPECT_EQ(addresses->caFile, (folder / "pki" / "ca.pem").string());

    auto const [webPort, webPath] = portAndPath(addresses->websiteUrl);
    // TLS is checked against the CA the tool wrote, the same file named in the ready file.
    client::Connection const tls{.port = webPort, .tls = true, .caFile = addresses->caFile};
    auto const init = client::fetch(
        tls, {.method = "POST",
              .target = "/Applet/api/Sessions/v1/InitPrivateSession",
              .body = R"({"PrivateCode":"777888","SessionType":"9","SupportedFeatures":["video"]})"});
    // The PIN exchange must point the applet at the same WebSocket address the ready file lists.
    ASSERT_EQ(init.status, 200) << init.error;
    EXPECT_EQ(jsonText(init.body, "WebsocketUrl"), addresses->webSocketUrl);

    auto const [socketPort, socketPath] = portAndPath(addresses->webSocketUrl);
    client::WsClient ws;
    ASSERT_TRUE(ws.connect({.port = socketPort, .tls = true, .caFile = addresses->caFile}, socketPath)) << ws.error();
    ASSERT_TRUE(ws.sendBinary(bytesOf(joinRequest(addresses->sessionId))));
    std::vector<BackendToApplet::Payload> seen;
    // Reads binary frames until the first session event arrives. A failed or non-binary read
    // aborts the test, so the loop cannot spin on a closed socket.
    while (seen.empty() || seen.back() != BackendToApplet::Payload_KinloProtocol_Session_SessionEvents_SessionEventPayload) {
        auto message = ws.read();
        ASSERT_TRUE(message && message->kind == client::WsMessage::Kind::Binary);
        seen.push_back(BackendFrame{message->data}.payload());
    }
    EXPECT_EQ(seen, (std::vector{BackendToApplet::Payload_ConnectToSessionAccepted,
                                 BackendToApplet::Payload_ConnectionEstablished,
                                 BackendToApplet::Payload_KinloProtocol_Session_SessionEvents_SessionEventPayload}));
    // This chat message satisfies "expect SendChatMessage", so the scenario can run its last step
    // and the tool can exit.
    ASSERT_TRUE(ws.sendBinary(bytesOf(composer::ComposeSendChatMessage(addresses->sessionId, "hello"))));

    // wait() gives the raw wait status, which WIFEXITED and WEXITSTATUS decode. A passing scenario
    // ends with exit code 0.
    auto const status = tool->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << output();
    std::string const printed = output();
    // The tool prints each message from the applet on its own line, prefixed with "  <- ".
    EXPECT_NE(printed.find("  <- ConnectToSession sessionId=\"" + addresses->sessionId + "\""), std::string::npos)
        << printed;
    EXPECT_NE(printed.find(R"(  <- session command SendChatMessage message="hello")"), std::string::npos) << printed;
    EXPECT_NE(printed.find("helmora-backend: the scenario passed"), std::string::npos) << printed;
}

TEST_F(HelmoraBackendTest, AnAppletJoiningAsSoonAsTheToolIsReadyGetsTheScenariosAnswer)
{
    // The applet joins as soon as the ready file appears and still gets the rejection that the
    // scenario's join step set up, so that step is in force before the tool reports ready.
    auto tool = startTool("join reject text=\"busy\"\nexpect ConnectToSession\n");
    auto const addresses = waitForReadyFile(folder / "ready.json");
    ASSERT_TRUE(addresses) << output();
    auto const [socketPort, socketPath] = portAndPath(addresses->webSocketUrl);
    client::WsClient ws;
    ASSERT_TRUE(ws.connect({.port = socketPort, .tls = true, .caFile = addresses->caFile}, socketPath)) << ws.error();
    ASSERT_TRUE(ws.sendBinary(bytesOf(joinRequest(addresses->sessionId))));
    auto const answer = ws.read();
    ASSERT_TRUE(answer && answer->kind == client::WsMessage::Kind::Binary);
    BackendFrame const frame{answer->data};
    ASSERT_EQ(frame.payload(), BackendToApplet::Payload_ConnectToSessionRejected);

    auto const status = tool->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << output();
}

TEST_F(HelmoraBackendTest, AFailedScenarioEndsWithOne)
{
    // With --expect-timeout 1 and no applet, the first expect gives up quickly. The tool exits
    // with 1 and names the failing line.
    auto tool = startTool("expect ConnectToSession\n", {"--expect-timeout", "1"});
    auto const status = tool->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << output();
    EXPECT_NE(output().find("line 1 failed: no ConnectToSession came from the applet"), std::string::npos) << output();
}

TEST_F(HelmoraBackendTest, WithoutScenarioItServesUntilStopped)
{
    // An empty scenario adds no --script argument, so the tool serves with no end of its own.
    auto tool = startTool("");
    ASSERT_TRUE(waitForReadyFile(folder / "ready.json")) << output();
    ::kill(tool->pid(), SIGTERM);
    auto const status = tool->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << output();
}

TEST_F(HelmoraBackendTest, AScenarioWithAFaultIsRefusedBeforeServing)
{
    // An unknown step makes the scenario fail to parse, which ends the tool with code 2 before it
    // serves.
    auto tool = startTool("fly away\n");
    auto const status = tool->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2);
    EXPECT_NE(output().find("test.scenario: line 1: unknown step 'fly'"), std::string::npos) << output();
    // No ready file is written, so a waiting client never sees a tool that refused its scenario.
    EXPECT_FALSE(std::filesystem::exists(folder / "ready.json"));
}

} // namespace
