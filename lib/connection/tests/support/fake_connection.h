#pragma once
// A transport for tests of what drives or owns a connection controller: it
// records what it is told and reports to its delegate what the test says.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "connection/iconnection.h"

class FakeConnection final : public common::IConnection {
public:
    // One message handed to the transport, with the completion it was given.
    struct Sent {
        std::string kind; // "message", "quick view" or "device update"
        std::vector<std::uint8_t> message;
        OnSent onSent;
    };

    ~FakeConnection() override
    {
        if (onDestroyed)
            onDestroyed();
    }

    // ---- what the owner tells it, recorded ----
    void addToConnectionHeader(std::string const& name, std::string const& value) override
    {
        calls.push_back("header " + name + "=" + value);
    }
    void clearConnectionHeader() override { calls.push_back("clear headers"); }
    void connect(std::string const& url) override
    {
        calls.push_back("connect " + url);
        if (onConnect)
            onConnect(url);
    }
    void disconnect(std::string const& details) override { calls.push_back("disconnect " + details); }
    void send(std::vector<std::uint8_t> const& message, OnSent onSent) override
    {
        sent.push_back({"message", message, std::move(onSent)});
    }
    void sendZaravEvazUpdate(std::vector<std::uint8_t> const& message, std::string const&, OnSent onSent) override
    {
        sent.push_back({"quick view", message, std::move(onSent)});
    }
    void sendDeviceUpdate(std::string const& update, OnSent onSent) override
    {
        sent.push_back({"device update", {update.begin(), update.end()}, std::move(onSent)});
    }
    void setProxyUserPass(std::wstring const& user, std::wstring const&) override
    {
        calls.push_back("proxy credentials " + std::string(user.begin(), user.end()));
    }
    void setDisconnectReason(DisconnectReason value) override { reason = value; }
    DisconnectReason getDisconnectReason() const override { return reason; }
    void setDisconnectDetails(std::string const&) override {}
    std::string getDisconnectDetails() const override { return {}; }
    void startReprovisioning() override { calls.push_back("reprovisioning"); }
    void simulateBackendHostShutdown() override { calls.push_back("simulate shutdown"); }
    bool reportsAuthenticatedBackendVerdicts() const override { return vouchesForVerdicts; }

    // ---- what the test makes it report ----
    void reportConnected(std::string const& proxyHost = {}, std::uint16_t proxyPort = 0)
    {
        if (auto* delegate = getDelegate())
            delegate->onConnectionConnected(proxyHost, proxyPort, L"", L"", "127.0.0.1");
    }
    // With the stored reason, as a transport does.
    void reportDisconnected()
    {
        if (auto* delegate = getDelegate())
            delegate->onConnectionDisconnected(reason);
    }
    void reportMessage(std::string const& text)
    {
        if (auto* delegate = getDelegate())
            delegate->onConnectionMessageReceived({text.begin(), text.end()});
    }
    void reportProxyCredentialsNeeded(std::string const& proxy)
    {
        if (auto* delegate = getDelegate())
            delegate->onConnectionRequestProxyCredentials(proxy);
    }

    std::vector<std::string> calls;
    std::vector<Sent> sent;
    DisconnectReason reason = DisconnectReason::ReconnectNeeded;
    // Whether this transport reads reasons from the backend's authenticated statements.
    bool vouchesForVerdicts = false;
    std::function<void(std::string const& url)> onConnect;
    std::function<void()> onDestroyed;
};
