#pragma once
// An owner of a connection controller for tests: it records what it hears.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "connection/iconnection_controller.h"

// What the owner heard, one line per call.
class RecordingDelegate final : public common::IConnectionControllerDelegate {
public:
    void onConnectionControllerConnected(std::string const& proxyHost, std::uint16_t proxyPort, std::wstring const&,
                                         std::wstring const&, std::string const& localAddress) override
    {
        heard.push_back("connected " + proxyHost + ":" + std::to_string(proxyPort) + " " + localAddress);
    }
    void onConnectionControllerDisconnected(bool reconnect, common::IConnectionDelegate::DisconnectReason reason,
                                            std::string const& details) override
    {
        heard.push_back(std::string("disconnected ") + (reconnect ? "reconnect " : "final ") +
                        common::IConnectionDelegate::ToString(reason) + details);
    }
    // Counted apart from `heard`, which holds what the controller reports.
    void onConnectionControllerOpening() override
    {
        ++openings;
        if (onOpening)
            onOpening();
    }
    void onConnectionControllerInterrupted() override { heard.push_back("interrupted"); }
    void onConnectionControllerResumed() override { heard.push_back("resumed"); }
    void onConnectionControllerMessageReceived(std::vector<std::uint8_t> const& message) override
    {
        heard.push_back("message " + std::string(message.begin(), message.end()));
    }
    void onConnectionControllerRequestProxyCredentials(std::string const& proxy) override
    {
        heard.push_back("proxy " + proxy);
    }

    bool has(std::string const& line) const { return std::find(heard.begin(), heard.end(), line) != heard.end(); }
    std::size_t count(std::string const& line) const
    {
        return static_cast<std::size_t>(std::count(heard.begin(), heard.end(), line));
    }
    // The last line, or an empty text.
    std::string last() const { return heard.empty() ? std::string() : heard.back(); }

    std::vector<std::string> heard;
    int openings = 0;
    // Runs at each opening notice, before the transport connects.
    std::function<void()> onOpening;
};
