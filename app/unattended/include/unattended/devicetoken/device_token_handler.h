#pragma once
// The device token of the agent's external feature modules: a JSON Web Token
// from the backend, kept in "token.txt" in the agent's working folder (the
// token's text only, mode 0600).
//
// The handler never talks to the backend: it asks its delegate for a token
// (onNewTokenRequest) and takes the answer through tokenCreated(). A token
// is usable while its expiry is more than an hour away; its expiry is its
// "exp" claim, or the override parameter
// "ExternalModuleTokenExpirationOverrideUnixTimestamp" while that is set.
//
//   start()        a usable token in the file: its refresh is scheduled an
//                  hour before its expiry and the delegate hears of the file
//                  at once; otherwise a token is requested after 31 s
//   request        the delegate is asked, and 300 s later the file is
//                  checked; without a usable token in it, the handler asks
//                  again at once (and so every 300 s until one comes)
//   tokenCreated   a usable token is written to the file, the override is
//                  cleared and the next refresh scheduled from "exp"
//
// All of it runs on the main thread, on the handler's queue
// ("DeviceTokenHandler"); destroying the handler drops every waiting task.
// The token's text never reaches the log.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/delegate.h"
#include "common/logging/ilogger.h"
#include "common/util/token.h"

namespace common {
class IParams;
class ITaskQueue;
} // namespace common

namespace corvale::unattended {

using TokenTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

class IDeviceTokenHandlerDelegate {
public:
    // Ask the backend for a new token; it comes back through tokenCreated().
    virtual void onNewTokenRequest() = 0;
    // A usable token is in the file at `path`.
    virtual void onTokenFileAvailable(std::string const& path) = 0;
    virtual ~IDeviceTokenHandlerDelegate() = default;
};

class IDeviceTokenHandler : public common::Delegate<IDeviceTokenHandlerDelegate> {
public:
    ~IDeviceTokenHandler() override = default;

    virtual void start() = 0;
    virtual void tokenCreated(std::string const& token) = 0;
    // The last token found usable or stored; empty before the first.
    virtual std::optional<std::string> getToken() const = 0;
};

// The expiry override of the agent's parameters.
class IDeviceTokenExpirationParam {
public:
    virtual std::optional<TokenTime> getTokenExpirationOverride() const = 0;
    virtual void clearTokenExpirationOverride() = 0;
    virtual ~IDeviceTokenExpirationParam() = default;
};

class DeviceTokenExpirationParam final : public IDeviceTokenExpirationParam {
public:
    // `params` must outlive it.
    explicit DeviceTokenExpirationParam(common::IParams& params);

    // The parameter as seconds since 1970 (UTC): an optional '-' and digits
    // from the very start, anything after them ignored. Nothing for an empty
    // text, one that does not start that way, or one beyond 64 bits.
    std::optional<TokenTime> getTokenExpirationOverride() const override;
    // Sets the parameter to the empty text, when it has a value.
    void clearTokenExpirationOverride() override;

private:
    common::IParams& params_;
};

// The decoded token when it is usable at `now`: common::util::verifiedToken
// accepts it and its expiry (the override when given, else "exp") is more
// than an hour after `now`. Logs "Token expires soon" otherwise.
std::optional<common::util::DecodedToken> verifiedTokenWithExpirationOverride(
    std::string const& token, std::optional<TokenTime> const& expirationOverride,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

class DeviceTokenHandler final : public IDeviceTokenHandler {
public:
    // What tests replace; an empty member means the production part.
    struct Options {
        // The wall clock the expiries are compared with.
        std::function<std::chrono::system_clock::time_point()> now;
        // The first request at start when there is no usable token.
        std::chrono::milliseconds firstRequestDelay = std::chrono::seconds(31);
        // How long the backend has to answer a request.
        std::chrono::milliseconds answerWait = std::chrono::seconds(300);
        // Where earlier versions kept the token, removed at construction;
        // empty: "externalmodules/token.txt" in the agent's main folder.
        std::filesystem::path oldTokenFile;
    };

    // The token file is "token.txt" in `folder`. Nothing is scheduled before
    // start().
    DeviceTokenHandler(std::unique_ptr<common::ITaskQueue> queue,
                       std::unique_ptr<IDeviceTokenExpirationParam> expirationParam,
                       std::filesystem::path const& folder);
    DeviceTokenHandler(std::unique_ptr<common::ITaskQueue> queue,
                       std::unique_ptr<IDeviceTokenExpirationParam> expirationParam,
                       std::filesystem::path const& folder, Options options);
    ~DeviceTokenHandler() override;

    DeviceTokenHandler(DeviceTokenHandler const&) = delete;
    DeviceTokenHandler& operator=(DeviceTokenHandler const&) = delete;

    void start() override;
    void tokenCreated(std::string const& token) override;
    std::optional<std::string> getToken() const override;

private:
    struct StoredToken {
        std::string text;
        std::int64_t expiresAt; // its "exp"
    };

    std::chrono::system_clock::time_point now() const;
    // The file's token when it is usable now.
    std::optional<StoredToken> usableTokenInFile() const;
    void requestToken(std::chrono::milliseconds delay);
    void checkAnswer();
    void queueTokenRefreshTask(std::chrono::microseconds delay);
    void tellTokenFileAvailable();

    bool refreshTaskQueued_ = false;
    std::unique_ptr<common::ITaskQueue> taskQueue_;
    std::unique_ptr<IDeviceTokenExpirationParam> expirationParam_;
    common::FmtLogger logger_{"DeviceTokenHandler"};
    const std::filesystem::path tokenFile_;
    std::optional<std::string> token_;
    const Options options_;
};

} // namespace corvale::unattended
