#pragma once
// Joining a support session by the customer's PIN code.
//
// A service started with a PIN but without its session asks the website for
// a private session: it posts the PIN to
//   <WebsiteUrl>/Applet/api/Sessions/v1/InitPrivateSession
// as {"PrivateCode":"<PIN>","SessionType":"9","SupportedFeatures":["video","websocketcommunication"]}
// and receives {"SessionId": "...", "WebsocketUrl": "..."}. A reply is
// accepted only when it is a JSON object whose two members are non-empty
// strings and whose WebSocket address is on the host allow-list.
//
// A website that does not answer is not waited for: a request during which
// nothing moves for the transfer time-out ends, and one that ends without an
// HTTP answer (a time-out, a refused or broken connection) is sent again
// until the tries run out; then the exchange has failed.
//
// A proxy that wants credentials for the request: the service's prompt for
// them carries the tag "sessionInit" while a request is in flight
// (proxyPromptTag()). The request that met the proxy then waits, without an
// answer, for the session window's ProxyPasswordResponse of that tag, which
// the initialiser hears as a client of the service's interprocess server: the
// credentials go to the network platform's proxy authenticator and the last
// request is sent again with them; a cancelled prompt answers it as failed.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/stoppable.h"

class IQtNetworkPlugin;

namespace common {
class ILogger;
}

namespace interprocess {
class IIpcController;
}

namespace corvale::service {

class ISessionParams;

// The "from" tags of the proxy-credentials prompts of the service: the PIN
// exchange's and the session connection's.
inline constexpr char kSessionInitProxyPrompt[] = "sessionInit";
inline constexpr char kSessionConnectProxyPrompt[] = "sessionConnect";

class ISessionInitializer : public common::Stoppable {
public:
    // Success, the session's WebSocket address and its id; both empty on failure.
    using Callback = std::function<void(bool success, std::string websocketUrl, std::string sessionId)>;

    struct Options {
        // How long a request may go without moving any data.
        std::chrono::milliseconds transferTimeout = std::chrono::seconds(30);
        // How many requests one exchange sends at most.
        int tries = 3;
    };

    // Registers the initialiser as a client of `ipcController` until stop().
    // Both arguments must outlive it.
    static std::unique_ptr<ISessionInitializer> create(IQtNetworkPlugin const& platform,
                                                       interprocess::IIpcController& ipcController,
                                                       std::unique_ptr<common::ILogger> logger);
    static std::unique_ptr<ISessionInitializer> create(IQtNetworkPlugin const& platform,
                                                       interprocess::IIpcController& ipcController,
                                                       std::unique_ptr<common::ILogger> logger, Options options);

    ~ISessionInitializer() override = default;

    // Sends the PIN exchange to `url`. False, without a callback, when the URL
    // or the PIN is empty or the URL's host is not allowed. Otherwise the
    // callback runs exactly once on the main thread (inside this call when
    // the network platform refuses the address at once), unless the
    // initialiser is destroyed first.
    virtual bool requestSessionInit(std::string url, std::string pinCode, Callback callback) = 0;

    // Whether a request is in flight (or waits for proxy credentials). Any
    // thread may ask.
    virtual bool hasPendingRequest() const = 0;
};

// The tag a proxy-credentials prompt of the service carries now:
// kSessionInitProxyPrompt while `initializer` (which may be null) has a
// request in flight, else kSessionConnectProxyPrompt. Any thread may ask.
char const* proxyPromptTag(ISessionInitializer const* initializer);

// Whether a service starting with `params` joins its session through the PIN
// exchange: it has a PIN code but no session id, or a session id without the
// session's WebSocket address.
bool needsSessionInitialization(ISessionParams const& params);

} // namespace corvale::service
