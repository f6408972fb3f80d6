/*
 * Exchanges a session PIN for a session id and WebSocket address by posting JSON to the backend's
 * private-session endpoint. requestSessionInit stores the URL, PIN and callback, then sends. Each
 * query is kept in a numbered map until its finished handler runs. That handler retries a request
 * that got no status code while tries remain, and otherwise parses the reply for the callback. A
 * proxy asking for credentials parks the request; the prompt's answer comes back as an IPC message
 * and either resends with the stored values or fails the callback. Both the request URL and the
 * returned WebSocket address must pass the host validator.
 */
#include "service/session/session_initializer.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <QString>
#include <QUrl>

#include "common/logging/ilogger.h"
#include "common/util/strings.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/messages/ipcmessages.h"
#include "interprocess/messages/senders.h"
#include "persistence/json_persistence.h"
#include "qtplatform/host_validator.h"
#include "qtplatform/iproxy_authenticator.h"
#include "qtplatform/iqt_platform.h"
#include "service/session/session_params.h"

namespace corvale::service {

namespace {

// Appended after a slash to the URL the caller gives.
constexpr char kInitPrivateSessionPath[] = "Applet/api/Sessions/v1/InitPrivateSession";

// The URL as a browser's address bar reads it: a text without scheme is http.
QUrl userUrl(std::string const& text)
{
    return QUrl::fromUserInput(QString::fromStdString(text));
}

bool isAllowed(QUrl const& url)
{
    return HostValidator::instance().isUrlAllowed(url);
}

std::string printable(QUrl const& url)
{
    return url.toString().toStdString();
}

} // namespace

class SessionInitializer final : public ISessionInitializer, public interprocess::IIpcControllerClient {
public:
    // What the PIN exchange posts.
    struct SessionInitRequest {
        std::string PrivateCode;
        std::string SessionType = "9";
        std::vector<std::string> SupportedFeatures = {"video", "websocketcommunication"};

        template <class Archive>
        void Persist(Archive& archive)
        {
            archive& persistence::member("PrivateCode", PrivateCode) & persistence::member("SessionType", SessionType) &
                persistence::member("SupportedFeatures", SupportedFeatures);
        }
    };

    // What it answers.
    struct SessionRequestResponse {
        std::string SessionId;
        std::string WebsocketUrl;

        template <class Archive>
        void Persist(Archive& archive)
        {
            archive& persistence::member("SessionId", SessionId) & persistence::member("WebsocketUrl", WebsocketUrl);
        }
    };

    // The initializer observes IPC messages from construction until stop.
    SessionInitializer(IQtNetworkPlugin const& platform, interprocess::IIpcController& ipcController,
                       std::unique_ptr<common::ILogger> logger, Options options)
        : logger_(std::move(logger)), ipcController_(ipcController), platform_(platform), options_(options)
    {
        ipcController_.addObserver(this);
    }

    ~SessionInitializer() override
    {
        SessionInitializer::stop();
        // The pending queries go before the logger; their handlers are detached.
        pendingQueries_.clear();
    }

    bool stop() override
    {
        // A second stop returns false and does not remove the observer again.
        if (isStopped())
            return false;
        ipcController_.removeObserver(this);
        return ISessionInitializer::stop();
    }

    bool requestSessionInit(std::string url, std::string pinCode, Callback callback) override
    {
        logger_->info("Requesting session initialization parameters");
        url_ = url;
        pinCode_ = pinCode;
        callback_ = callback;
        // Each new exchange resets the tries. Retries and the resend after credentials reuse the
        // stored URL, PIN and callback.
        triesLeft_ = options_.tries;
        return send(std::move(url), std::move(pinCode), std::move(callback));
    }

    // A request counts as pending while a query is held, or while one waits for proxy credentials.
    bool hasPendingRequest() const override { return pendingCount_.load() > 0 || waitingForCredentials_.load(); }

    void onIpcClientMessageReceived(common::ApplicationType const& from, std::string const& json) override
    {
        auto const envelope = interprocess::ipcmessages::IpcMessage::FromString(json);
        // Only messages from listed senders are read, and of those only proxy answers tagged for
        // this initializer's prompt. Answers to the connect prompt are left alone.
        if (!interprocess::ipcmessages::isListedSender(envelope, from))
            return;
        auto const* response = envelope.get<interprocess::ipcmessages::ProxyPasswordResponse>();
        if (!response || response->from != kSessionInitProxyPrompt)
            return;
        // exchange both clears the flag and reports whether a request was waiting, so one answer
        // resumes or fails at most one request.
        bool const waiting = waitingForCredentials_.exchange(false);
        if (response->cancelled) {
            // No credentials: the request that waits for them fails instead of
            // meeting the proxy, and the prompt, again and again.
            logger_->info("Proxy credentials were not given");
            if (waiting)
                answer(false, "", callback_);
            return;
        }
        platform_.getProxyAuthenticator()->setCredentials(response->username.sensitive, response->password.sensitive);
        // The credentials are set even when no request waits. A resend goes through send and
        // spends a try.
        if (waiting)
            send(url_, pinCode_, callback_);
    }

private:
    bool send(std::string url, std::string pinCode, Callback callback)
    {
        // Each of these checks returns false without calling the callback.
        if (url.empty()) {
            logger_->error("session request url is empty");
            return false;
        }
        if (pinCode.empty()) {
            logger_->error("pin code is empty");
            return false;
        }
        QUrl const requestUrl = userUrl(url);
        if (!isAllowed(requestUrl)) {
            logger_->error("session request url is forbidden: '%s'", printable(requestUrl).c_str());
            return false;
        }

        std::string body;
        // Only the PIN is set, so the session type and the feature list keep their defaults.
        persistence::json_serialize(SessionInitRequest{.PrivateCode = std::move(pinCode)}, body);
        // Each query gets a fresh number. The number keys it in pendingQueries_ and lets its
        // handlers tell it apart from a later query.
        std::int32_t const number = nextRequestNumber_++;
        // The try is spent before the query runs. With options_.tries at 3, the first send leaves
        // 2, so at most three sends go out in all.
        --triesLeft_;
        auto query = platform_.createQuery();
        query->setTransferTimeout(std::chrono::duration<double>(options_.transferTimeout).count());
        query->setOperation(IHttpQuery::POST);
        query->setContentType("application/json");
        query->setBody(body);
        query->setUrl(url + "/" + kInitPrivateSessionPath);
        query->setErrorHandler([this, number](IHttpQuery::Error error) {
            // A prompt for the proxy's credentials is out: their answer sends
            // the request again, so this one ends without an answer.
            if (error == IHttpQuery::ProxyAuthenticationRequiredError &&
                platform_.getProxyAuthenticator()->isRequestingCredentials()) {
                logger_->info("session request waits for proxy credentials");
                waitingForCredentials_ = true;
                awaitingCredentials_ = number;
            }
        });
        query->setFinishedHandler([this, number, callback = std::move(callback)](bool success) {
            // A query no longer in the map is ignored.
            auto const found = pendingQueries_.find(number);
            if (found == pendingQueries_.end())
                return;
            // A failure with status code 0 got no server answer, and only such a failure is
            // retried. A failure that came with a status code is answered as failed.
            bool const unanswered = !success && found->second->getStatusCode() == 0;
            // A parked request neither retries nor answers. Its entry is dropped here, and the
            // credentials' answer sends a new query.
            if (awaitingCredentials_ == number) {
                // The credentials' answer sends it again.
            } else if (unanswered && triesLeft_ > 0 && !isStopped()) {
                logger_->warning("session request got no answer, trying again (%d of %d tries left)", triesLeft_,
                                 options_.tries);
                // The retry uses the stored URL and PIN, but passes on this query's callback.
                send(url_, pinCode_, callback);
            } else {
                answer(success, success ? found->second->getStringResponse() : std::string(), callback);
            }
            // A retry's query has its own number, so erasing this entry leaves the retry in the
            // map.
            pendingQueries_.erase(found);
            pendingCount_ = static_cast<int>(pendingQueries_.size());
        });
        // Stored before execute, so a finished handler that runs straight away still finds the
        // query.
        pendingQueries_.emplace(number, std::move(query));
        pendingCount_ = static_cast<int>(pendingQueries_.size());
        pendingQueries_.at(number)->execute();
        return true;
    }

    void answer(bool success, std::string const& response, Callback const& callback)
    {
        // Every failure calls the callback with false and an empty address and id. On success, the
        // WebSocket URL is passed first, then the session id.
        if (!success) {
            logger_->error("session request failed");
            callback(false, "", "");
            return;
        }
        SessionRequestResponse reply;
        // A session can be joined only with both its id and its address.
        if (!persistence::json_deserialize(response, reply) || reply.SessionId.empty() || reply.WebsocketUrl.empty()) {
            logger_->error("session request failed with bad response: '%s'",
                           common::util::escapedForLog(response).c_str());
            callback(false, "", "");
            return;
        }
        // The address from the reply faces the same host check as the request URL.
        QUrl const websocketUrl = userUrl(reply.WebsocketUrl);
        if (!isAllowed(websocketUrl)) {
            logger_->error("session request failed with forbidden websocket url: '%s'",
                           printable(websocketUrl).c_str());
            callback(false, "", "");
            return;
        }
        callback(true, reply.WebsocketUrl, reply.SessionId);
    }

    std::string url_;
    std::string pinCode_;
    Callback callback_;
    std::unique_ptr<common::ILogger> logger_;
    interprocess::IIpcController& ipcController_;
    IQtNetworkPlugin const& platform_;
    Options const options_;
    // Requests the current exchange may still send.
    int triesLeft_ = 0;
    // Owns each running query, keyed by its request number, until its finished handler erases it.
    std::map<std::int32_t, IHttpQuery::Ptr> pendingQueries_;
    std::int32_t nextRequestNumber_ = 0;
    // Read on any thread by hasPendingRequest().
    std::atomic<int> pendingCount_{0};
    // Set by the error handler and cleared by the proxy answer. It is read on any thread.
    std::atomic<bool> waitingForCredentials_{false};
    // The request that met the proxy and waits for its credentials.
    std::int32_t awaitingCredentials_ = -1;
};

std::unique_ptr<ISessionInitializer> ISessionInitializer::create(IQtNetworkPlugin const& platform,
                                                                 interprocess::IIpcController& ipcController,
                                                                 std::unique_ptr<common::ILogger> logger)
{
    return create(platform, ipcController, std::move(logger), Options{});
}

std::unique_ptr<ISessionInitializer> ISessionInitializer::create(IQtNetworkPlugin const& platform,
                                                                 interprocess::IIpcController& ipcController,
                                                                 std::unique_ptr<common::ILogger> logger,
                                                                 Options options)
{
    return std::make_unique<SessionInitializer>(platform, ipcController, std::move(logger), options);
}

// Tags the proxy-credentials prompt so its answer finds who asked. The session-init tag is used
// while the initializer has a pending request, and the connect tag otherwise, including when there
// is no initializer.
char const* proxyPromptTag(ISessionInitializer const* initializer)
{
    return initializer && initializer->hasPendingRequest() ? kSessionInitProxyPrompt : kSessionConnectProxyPrompt;
}

// Initialization is needed when there is a PIN but no session id, or a session id without a
// WebSocket address. With neither an id nor a PIN, nothing is exchanged.
bool needsSessionInitialization(ISessionParams const& params)
{
    if (params.GetSessionId().empty())
        return !params.GetPinCode().empty();
    return params.GetWebsocketUrl().empty();
}

} // namespace corvale::service
