#pragma once
// An MQTT 5 client for one broker connection over TLS.
//
// The client proves the device's identity with a client certificate and key
// (PEM text, held in memory), verifies the broker's certificate against the
// process's CAs, and goes through the proxy the process's proxy settings
// name for the broker's host. The platform makes it (createMqttClient) on
// its Qt thread; the owner calls its operations from one thread of its own.
//
// Callbacks run on the Qt thread and block all its network traffic while
// they run; receivers re-post them to their own thread. The exceptions run
// at once on the caller's thread: the connect callback of a connectToServer
// that finds the same connection already up, and the NotConnected answers of
// publish and subscribe.
//
// How a connection's end reaches the owner:
//   connect callback    every connect attempt's outcome (NoError,
//                       ConnectionError, ProxyConnectionFailed,
//                       SslHandshakeFailed, ConnectTimeout)
//   disconnect callback the end of a link that the owner asked to end, or
//                       that ended without a socket error (Success,
//                       UnspecifiedError, DisconnectTimeout), and a broker
//                       that refused the client as NotAuthorized
//   error callback      a socket error while connected (ConnectionError);
//                       nothing more follows for that link
// A proxy that wants credentials the process cannot offer ends the attempt
// silently and calls the proxy-authentication-required handler instead.
//
// Every connection starts a clean session: subscriptions last as long as
// the link. Results of messages still unacknowledged when a link is lost
// are reported as (false, NotConnected); those dropped by
// disconnectFromServer() or clearCallbacks() are not reported.

#include <cstdint>
#include <functional>
#include <string>

class IMqttClient {
public:
    struct ConnectionParameters {
        std::string host{}; // UTF-8; also names the broker in TLS checks and the proxy lookup
        std::int32_t port = 443; // 443 also offers the broker's application protocol (ALPN)
        std::string certificate{}; // the client certificate, PEM
        std::string privateKey{};  // its RSA key, PEM, without a pass phrase
        bool flag = false;         // compared with the rest; not used otherwise

        friend bool operator==(ConnectionParameters const&, ConnectionParameters const&) = default;
    };

    enum ConnectionState : std::int32_t {
        Disconnected = 0,
        Connecting = 1,
        Connected = 2,
        Disconnecting = 3,
    };

    enum ErrorCode : std::int32_t {
        NoError = 0,
        ConnectionError = 0x100,
        ProxyConnectionFailed = 0xBAD0000,
        ConnectPending = 0xBAD0001,   // another connection is being made
        AlreadyConnected = 0xBAD0002, // connected with other parameters
        InvokeFailed = 0xBAD0003,     // the Qt thread refused the call
        ConnectTimeout = 0xBAD0004,
        SslHandshakeFailed = 0xBAD0005,
    };

    // The MQTT 5 reason codes the client names, and three of its own.
    enum ReasonCode : std::int32_t {
        Success = 0,
        SubscriptionQoSLevel1 = 1,
        SubscriptionQoSLevel2 = 2,
        NoMatchingSubscriber = 16,
        NoSubscriptionExisted = 17,
        ContinueAuthentication = 24,
        ReAuthenticate = 25,
        UnspecifiedError = 128,
        MalformedPacket = 129,
        ProtocolError = 130,
        ImplementationSpecificError = 131,
        UnsupportedProtocolVersion = 132,
        InvalidClientId = 133,
        InvalidUserNameOrPassword = 134,
        NotAuthorized = 135,
        ServerNotAvailable = 136,
        ServerBusy = 137,
        ClientBanned = 138,
        InvalidAuthenticationMethod = 140,
        InvalidTopicFilter = 143,
        InvalidTopicName = 144,
        MessageIdInUse = 145,
        MessageIdNotFound = 146,
        PacketTooLarge = 149,
        QuotaExceeded = 151,
        InvalidPayloadFormat = 153,
        RetainNotSupported = 154,
        QoSNotSupported = 155,
        UseAnotherServer = 156,
        ServerMoved = 157,
        SharedSubscriptionsNotSupported = 158,
        ExceededConnectionRate = 159,
        SubscriptionIdsNotSupported = 161,
        WildCardSubscriptionsNotSupported = 162,
        AlreadySubscribed = 0xC0DE000,
        NotConnected = 0xC0DE001,
        DisconnectTimeout = 0xC0DE002,
    };

    enum QoS : std::uint8_t {
        AtMostOnce = 0,
        AtLeastOnce = 1,
        ExactlyOnce = 2,
    };

    // The outcome of a connect attempt. After a socket error during the
    // attempt, `socketError` names the network library's socket error
    // ("RemoteHostClosedError (1)") and `errorText` describes it (UTF-8);
    // otherwise both are empty.
    using ConnectCallback =
        std::function<void(ErrorCode error, std::string const& socketError, std::string const& errorText)>;
    using DisconnectCallback = std::function<void(ReasonCode reason)>;
    using ErrorCallback = std::function<void(ErrorCode error)>;
    // The proxy's host (UTF-8) and port.
    using ProxyAuthenticationRequiredHandler = std::function<void(std::string proxyHost, std::uint16_t proxyPort)>;
    // A publish's or a subscription's outcome. For a QoS 1 or 2 message it
    // is the broker's first acknowledgement, whose reason code carries the
    // broker's verdict (success true with a failure code is a refusal).
    using ResultCallback = std::function<void(bool success, ReasonCode reason)>;
    // A received message: its topic (UTF-8) and its payload, bytes unchanged.
    using MsgCallback = std::function<void(std::string const& topic, std::string const& payload)>;

    virtual ~IMqttClient() = default;

    // Used by the next connection started while Disconnected; given while a
    // connection exists, they are only remembered for connectToServer's
    // comparison (and a warning is logged).
    virtual void setConnectionParameters(ConnectionParameters const& parameters) = 0;
    // Starts a connection with the MQTT client identifier `clientId`, unless
    // one is being made or is up: with the same parameters that is NoError
    // (and, when up, the connect callback at once), with others
    // ConnectPending or AlreadyConnected.
    virtual ErrorCode connectToServer(std::string const& clientId) = 0;
    // Ends the connection; with `blocking` the call returns once the end has
    // been started on the Qt thread.
    virtual void disconnectFromServer(bool blocking) = 0;
    virtual ConnectionState getConnectionState() const = 0;

    // Sends `message` (bytes, unchanged) to `topic` (UTF-8) with MQTT 5
    // correlation data when `correlationData` is not empty; the retain flag
    // is never set. True when handed to the Qt thread. While not Connected
    // the callback gets (false, NotConnected) before this returns false. A
    // QoS 0 message reports (true, Success) once the client took it; QoS 1
    // and 2 report the broker's acknowledgement.
    virtual bool publish(std::string const& topic, std::string const& message, ResultCallback publishCallback,
                         QoS qos, std::string const& correlationData) = 0;
    // Subscribes to the topic filter `topic` (UTF-8). The subscribe callback
    // hears the broker's answer (granted: true and the granted QoS as
    // reason; refused: false and the broker's reason), or (true,
    // AlreadySubscribed) when the filter is subscribed already, whose
    // message callback then stays the first one. Messages received for the
    // filter go to `messageCallback`. There is no unsubscribe: a
    // subscription ends with the link.
    virtual bool subscribe(std::string const& topic, ResultCallback subscribeCallback, MsgCallback messageCallback,
                           QoS qos) = 0;

    // Each replaces its callback; set before connectToServer, they are in
    // place before the connection starts.
    virtual void setConnectCallback(ConnectCallback callback) = 0;
    virtual void setDisconnectCallback(DisconnectCallback callback) = 0;
    virtual void setErrorCallback(ErrorCallback callback) = 0;
    virtual void setProxyAuthenticationRequiredHandler(ProxyAuthenticationRequiredHandler handler) = 0;
    // Drops every callback, subscription and pending publish result, without
    // calling any; returns once done.
    virtual void clearCallbacks() = 0;
    // What the platform's pointer calls instead of deleting: clears the
    // callbacks, ends the connection, and deletes the client on the Qt
    // thread. Safe from a callback.
    virtual void requestDelete() = 0;
};

// "Disconnected", "Connecting", "Connected", "Disconnecting"; "Unknown(<value>)".
std::string toString(IMqttClient::ConnectionState state);
// The reason code's name; "UnknownReason(<value>)" for codes without one.
std::string toString(IMqttClient::ReasonCode reason);
