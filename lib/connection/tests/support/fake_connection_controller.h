#pragma once
// The connection controller as the tests of its owners drive it: every
// request is recorded, the header and the addresses are kept as the real
// controller keeps them for its next opening, and the test plays the
// connection's side through the delegate.
//
// Messages are kept as `Message`, made from their bytes by the reader the
// test gives (the attended service's tests read them as the session
// backend does); the default keeps the bytes as text.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "connection/iconnection_controller.h"

namespace connectiontest {

template <class Message = std::string>
class FakeConnectionController : public common::IConnectionController {
public:
    using Reader = std::function<Message(std::vector<std::uint8_t> const&)>;

    struct Sent {
        Message message;
        OnSent onSent;
    };
    struct DeviceUpdate {
        std::string text;
        OnSent onSent;
    };
    struct ZaravEvazUpdate {
        std::string text;
        std::string requestId;
    };

    FakeConnectionController()
        requires std::is_same_v<Message, std::string>
        : read_([](std::vector<std::uint8_t> const& bytes) { return std::string(bytes.begin(), bytes.end()); })
    {
    }
    explicit FakeConnectionController(Reader read) : read_(std::move(read)) {}

    // "start <url>", "stop <details>", "restart", "proxy <user>:<password>",
    // "session established", "timeout <n> min", "simulate host shutdown",
    // "stop controller", in the order asked.
    std::vector<std::string> calls;
    std::vector<Sent> sent;
    std::vector<DeviceUpdate> deviceUpdates;
    std::vector<ZaravEvazUpdate> zaravEvazUpdates;
    // The header the next opening sends, as the last clear and adds left it.
    std::vector<std::pair<std::string, std::string>> header;
    // The addresses of the last setWebsiteUrls(): secondary, fallback.
    std::pair<std::string, std::string> websiteUrls;

    void requestStart(std::string const& url) override { calls.push_back("start " + url); }
    void requestStop(std::string const& details) override { calls.push_back("stop " + details); }
    void requestRestart() override { calls.push_back("restart"); }
    void requestSendMessage(std::vector<std::uint8_t> const& message, OnSent onSent) override
    {
        sent.push_back({read_(message), std::move(onSent)});
    }
    void requestSendZaravEvazUpdate(std::vector<std::uint8_t> const& message, std::string const& requestId,
                                    OnSent) override
    {
        zaravEvazUpdates.push_back({std::string(message.begin(), message.end()), requestId});
    }
    void requestSendDeviceUpdate(std::string const& update, OnSent onSent) override
    {
        deviceUpdates.push_back({update, std::move(onSent)});
    }
    void requestStartReprovisioning() override {}
    void setProxyUserPass(std::wstring const& user, std::wstring const& password) override
    {
        calls.push_back("proxy " + std::string(user.begin(), user.end()) + ":" +
                        std::string(password.begin(), password.end()));
    }
    void addToConnectionHeader(std::string const& name, std::string const& value) override
    {
        header.emplace_back(name, value);
    }
    void clearConnectionHeader() override { header.clear(); }
    void sessionEstablished() override { calls.push_back("session established"); }
    void setWebsiteUrls(std::string const& secondaryUrl, std::string const& fallbackUrl) override
    {
        websiteUrls = {secondaryUrl, fallbackUrl};
    }
    void setTimeout(std::chrono::minutes timeout) override
    {
        calls.push_back(fmt::format("timeout {} min", timeout.count()));
    }
    void simulateBackendHostShutdown() override { calls.push_back("simulate host shutdown"); }
    void retryStart(std::chrono::seconds) override {}
    bool stop() override
    {
        calls.push_back("stop controller");
        return true;
    }

    // The value of header `name` the next opening sends; empty when absent.
    std::string headerValue(std::string const& name) const
    {
        for (auto const& [key, value] : header)
            if (key == name)
                return value;
        return {};
    }
    // The messages sent so far, in order.
    std::vector<Message> sentMessages() const
    {
        std::vector<Message> messages;
        for (auto const& item : sent)
            messages.push_back(item.message);
        return messages;
    }
    std::vector<std::string> deviceUpdateTexts() const
    {
        std::vector<std::string> texts;
        for (auto const& item : deviceUpdates)
            texts.push_back(item.text);
        return texts;
    }
    // Runs the completion of every message sent so far that has one, once.
    void completeSends(bool written)
    {
        for (auto& item : sent)
            if (auto onSent = std::exchange(item.onSent, nullptr))
                onSent(written);
    }
    // The same for the device updates.
    void completeDeviceUpdates(bool written)
    {
        for (auto& item : deviceUpdates)
            if (auto onSent = std::exchange(item.onSent, nullptr))
                onSent(written);
    }

    // ---- the connection's side ----
    void reportOpening() { this->getDelegate()->onConnectionControllerOpening(); }
    void reportConnected(std::string const& proxyHost = {}, std::uint16_t proxyPort = 0,
                         std::wstring const& user = {}, std::wstring const& password = {})
    {
        this->getDelegate()->onConnectionControllerConnected(proxyHost, proxyPort, user, password, "127.0.0.1");
    }
    void reportDisconnected(bool reconnect, DisconnectReason reason, std::string const& details = {})
    {
        this->getDelegate()->onConnectionControllerDisconnected(reconnect, reason, details);
    }
    void reportInterrupted() { this->getDelegate()->onConnectionControllerInterrupted(); }
    void reportResumed() { this->getDelegate()->onConnectionControllerResumed(); }
    void reportMessage(std::string const& frame)
    {
        this->getDelegate()->onConnectionControllerMessageReceived(
            std::vector<std::uint8_t>(frame.begin(), frame.end()));
    }
    void reportProxyCredentialsNeeded(std::string const& proxy)
    {
        this->getDelegate()->onConnectionControllerRequestProxyCredentials(proxy);
    }

private:
    Reader read_;
};

} // namespace connectiontest
