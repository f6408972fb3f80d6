// The media session controller and its session adapter against a recording
// media library, put in place through the alternative creator.

#include "rc/media/media_session_controller.h"

#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "common/logging/ilog_manager.h"
#include "common/taskscheduler/taskscheduler.h"
#include "logcapture/log_capture.h"
#include "protocol/data_channel.h"
#include "protocol/flatbuffers_io.h"
#include "protocol/schema/data_channel_generated.h"
#include "rc/media/media_lib_creator.h"
#include "rc/trailer/frame_transformer.h"
#include "service-runtime/params/computer_params.h"
#include "service-runtime/params/params.h"
#include "support/media_recorders.h"

namespace rc {
namespace {

namespace ml = qvxmedialib;
using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// What the program asked of the library, in order.
class CallLog {
public:
    // Appends under the lock, so a call noted from the controller's queue and a read from the test
    // thread cannot interleave; the order of the log is the order in which the lock was taken.
    void add(std::string call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // Returns a copy made under the lock, so the caller can compare or index it after the lock is
    // released.
    Calls calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The calls made after the first `count`.
    Calls since(std::size_t count) const
    {
        // Works on a copy from calls() and clamps `count` to its size, so a count beyond the end
        // gives an empty list. For example, with five calls, since(3) gives the last two and
        // since(9) gives none.
        auto all = calls();
        return Calls(all.begin() + static_cast<std::ptrdiff_t>(std::min(count, all.size())), all.end());
    }

private:
    // Mutable so that the const readers calls() and since() can still lock it.
    mutable std::mutex mutex_;
    Calls calls_;
};

// Gives the label for a non-null pointer and "null" otherwise, so the log shows whether something
// was registered or cleared without printing addresses that change from run to run.
const char* nullOr(void const* pointer, const char* name)
{
    return pointer ? name : "null";
}

// A data-channel text as the console reads it: the call quality, or the text itself.
std::string describeEndpointText(std::string const& text)
{
    namespace AppletToConsole = KinloProtocol::Channels::AppletToConsole;
    // If the text does not decode, or decodes but is not a verified message with a CallQuality
    // payload, the raw text is returned. That is why "xyz" is logged as itself and quality reports
    // are logged as "quality N".
    auto const bytes = protocol::fromDataChannelText(text);
    if (bytes) {
        // The buffer is verified before its root is read; null means it is not a valid message and
        // the text falls through to the plain return.
        if (auto const* message = protocol::verifiedRoot<AppletToConsole::Message>(*bytes)) {
            if (auto const* quality = message->payload_as_CallQuality())
                return "quality " + std::to_string(quality->quality());
        }
    }
    return text;
}

// A session that notes every call. The test keeps it; Release only notes.
class RecordingSession final : public ml::IMediaSession, public ml::INetworkListener {
public:
    // Holds a reference to the log, so the log must outlive the session. The fixture declares
    // `log` before `session` for this reason.
    explicit RecordingSession(CallLog& log) : log_(log) {}
    ~RecordingSession() override = default;

    void Start() override { log_.add("Start"); }
    // Only notes the call; the session is a member of the test, so nothing is freed here.
    void Release() override { log_.add("Release session"); }
    // Keeps the adapter and registers this session as its network listener, so a test can later
    // call network->SendMediaMessage to play the library sending signalling back.
    void SetNetwork(ml::INetwork* value) override
    {
        log_.add(std::string("SetNetwork(") + nullOr(value, "adapter") + ")");
        network = value;
        if (network)
            network->SetNetworkListener(this);
    }
    // Only a non-null listener is stored. A clearing call is logged, but the old pointer stays, so
    // scenarios can still fire callbacks after the controller has detached.
    void SetSessionListener(ml::IMediaSessionListener* value) override
    {
        log_.add(std::string("SetSessionListener(") + nullOr(value, "adapter") + ")");
        if (value)
            listener = value;
    }
    bool StartLocalStreamSending(bool audio, bool video) override
    {
        // std::to_string on a bool gives 0 or 1, so "StartLocalStreamSending(0,1)" means audio off
        // and video on.
        log_.add("StartLocalStreamSending(" + std::to_string(audio) + "," + std::to_string(video) + ")");
        return true;
    }
    bool StopLocalStreamSending(bool audio, bool video) override
    {
        log_.add("StopLocalStreamSending(" + std::to_string(audio) + "," + std::to_string(video) + ")");
        return true;
    }
    void ApplySetupValue(int seconds) override { log_.add("ApplySetupValue(" + std::to_string(seconds) + ")"); }
    bool SendEndpointMessage(const char* message) override
    {
        // The text goes through describeEndpointText, so call-quality messages appear by their
        // quality number.
        log_.add("SendEndpointMessage(" + describeEndpointText(message) + ")");
        return true;
    }
    // As with the session listener, a null value is only logged and the stored endpoint listener
    // is kept for later callbacks.
    void SetEndpointMessageListener(ml::IEndpointMessageListener* value) override
    {
        log_.add(std::string("SetEndpointMessageListener(") + nullOr(value, "adapter") + ")");
        if (value)
            endpoint = value;
    }
    void SetVideoCaptureListener(ml::IVideoCaptureListener* value, const char* track) override
    {
        // Logs the track name followed by whether a listener was set or cleared; nothing is
        // stored.
        log_.add(std::string("SetVideoCaptureListener(") + track + "," + nullOr(value, "source") + ")");
    }
    void SetMaxStreamSendingFps(std::uint8_t fps) override
    {
        log_.add("SetMaxStreamSendingFps(" + std::to_string(fps) + ")");
    }
    void SetMaxStreamSendingResolution(int width, int height) override
    {
        log_.add("SetMaxStreamSendingResolution(" + std::to_string(width) + "," + std::to_string(height) + ")");
    }
    bool SetVideoBandwidthEstimate(int minKbps, int maxKbps) override
    {
        log_.add("SetVideoBandwidthEstimate(" + std::to_string(minKbps) + "," + std::to_string(maxKbps) + ")");
        return true;
    }
    bool SetVideoMaxQuantization(int value) override
    {
        log_.add("SetVideoMaxQuantization(" + std::to_string(value) + ")");
        return true;
    }
    bool SetVideoEncoderToPacketizerFrameTransformer(ml::IFrameTransformer* transformer) override
    {
        log_.add(std::string("SetVideoEncoderToPacketizerFrameTransformer(") + nullOr(transformer, "transformer") + ")");
        return true;
    }
    void OnMediaServerMessage(const char* message) override
    {
        log_.add(std::string("OnMediaServerMessage(") + message + ")");
    }

    // What the program registered; kept after it leaves, to play the library's part.
    ml::IMediaSessionListener* listener = nullptr;
    // Used by scenarios to deliver endpoint messages as the library would.
    ml::IEndpointMessageListener* endpoint = nullptr;
    // Used by scenarios to send media messages as the library would.
    ml::INetwork* network = nullptr;

private:
    CallLog& log_;
};

// Plays the library: CreateSession hands back the one session given at construction, and both
// Release calls only log.
class RecordingLibrary final : public ml::IWendrix {
public:
    // The session pointer is not owned; refuseSessions can null it.
    RecordingLibrary(CallLog& log, RecordingSession* session) : log_(log), session_(session) {}
    ~RecordingLibrary() override = default;

    void Release() override { log_.add("Release library"); }
    ml::IMediaSession* CreateSession(ml::INetwork* network, ml::SessionOptions const& o, ml::AudioOptions const&,
                                     ml::ProxyInfo const& proxy, const char* product,
                                     ml::IMediaSessionListener* sessionListener) override
    {
        // Every option in its order.
        std::string options;
        // Each option is widened to long long, so bools, ints and unsigned values share one list.
        // They are printed space-separated in a fixed order, so an expected string such as "1 1280
        // 800 …" checks every field by position.
        for (long long value : std::vector<long long>{
                 o.videoEnabled, o.width, o.height, o.startBitrateKbps, o.screencast, o.audioEnabled,
                 o.dataChannelEnabled, o.periodicKeyframes, o.errorResilient, o.frameResendRate,
                 o.callQualityReports, o.maxFramerate, o.maxBitrateKbps, o.logEveryFrame})
            options += (options.empty() ? "" : " ") + std::to_string(value);
        // The proxy host and product name are logged as passed, so a test can see which proxy
        // reached the session.
        log_.add("CreateSession(" + std::string(nullOr(network, "adapter")) + ", " + options + ", proxy '" +
                 proxy.host + "', " + product + ", " + nullOr(sessionListener, "listener") + ")");
        // Null after refuseSessions, which is how the RefusesSessions scenario makes session
        // creation fail.
        return session_;
    }
    void SetListener(ml::IWendrixListener* value) override
    {
        log_.add(std::string("SetListener(") + nullOr(value, "controller") + ")");
        // A null listener is logged but the old pointer is kept, so a library error can still be
        // fired after the controller leaves.
        if (value)
            listener = value;
    }
    void SetLoggerListener(ml::ILoggerListener* value) override
    {
        log_.add(std::string("SetLoggerListener(") + nullOr(value, "controller") + ")");
        if (value)
            logger = value;
    }
    // uint8_t is printed as a number, so a level given as the character '3' shows up as 51.
    void SetLogLevel(std::uint8_t level) override { log_.add("SetLogLevel(" + std::to_string(level) + ")"); }

    // From now on CreateSession gives null.
    void refuseSessions() { session_ = nullptr; }

    ml::IWendrixListener* listener = nullptr;
    ml::ILoggerListener* logger = nullptr;

private:
    CallLog& log_;
    RecordingSession* session_;
};

// Working: the creator gives the library. None: the creator returns null. RefusesSessions: the
// library exists, but CreateSession returns null.
enum class Library { Working, None, RefusesSessions };

// Default values make start({}) the ordinary path; tests override single fields with designated
// initializers.
struct Options {
    std::map<std::string, std::string> params = {};
    bool startPaused = false;
    Library library = Library::Working;
    // Null by default, which the CreateSession log shows as an empty proxy host.
    std::shared_ptr<ml::ProxyInfo> proxy = {};
};

class RecordingMediaTest : public ::testing::Test {
protected:
    // The controller is reset first because its teardown still calls the library and session. Then
    // the static creator, whose lambda captures this fixture, is cleared so it cannot point at a
    // dead fixture in a later test.
    ~RecordingMediaTest() override
    {
        controller.reset();
        common::MediaLibCreator::alternativeCreator = nullptr;
    }

    // Makes the controller as the application does and starts it at 1280x800.
    void start(Options const& setup)
    {
        // A writable in-memory layer is added first, so the following setValue calls have
        // somewhere to write.
        params.addLayer(std::make_unique<common::WritableInMemoryParams>(), 2, false);
        for (auto const& [key, value] : setup.params)
            params.setValue(key, value, false);
        // The creator captures the library kind by value and logs the features as a number, giving
        // "createWendrix(1)" on the ordinary path.
        common::MediaLibCreator::alternativeCreator = [this, kind = setup.library](ml::LibFeatures features) {
            log.add("createWendrix(" + std::to_string(static_cast<int>(features)) + ")");
            return kind == Library::None ? nullptr : &library;
        };
        // This must run before the controller is built, because start() calls CreateSession.
        if (setup.library == Library::RefusesSessions)
            library.refuseSessions();
        controller = std::make_unique<MediaSessionController>(scheduler->getTaskQueue("MediaSession"), dataChannel,
                                                              setup.proxy, params, transformer, setup.startPaused);
        controller->setDelegate(&service);
        // The size given here becomes the width and height in the CreateSession options.
        controller->start({1280, 800});
        // Runs what start() posted to the scheduler, so the service has received
        // "MediaSessionCreating" and "MediaSessionCreated" before a test checks it.
        runTasks();
    }

public:
    // Runs what the controller moved onto the main thread.
    void runTasks()
    {
        // Hands the scheduler the queue-size check as its condition. Tests call this after each
        // burst of library callbacks, before making assertions on what was posted.
        scheduler->runTasksUntil([&] { return scheduler->getTasksSize() > 0; });
    }

protected:
    // Declared first, so it is built before and destroyed after everything that logs.
    fixtures::LogCapture logCapture;
    // Must be declared before session and library, which keep references to it.
    CallLog log;
    RecordingSession session{log};
    RecordingLibrary library{log, &session};
    std::shared_ptr<common::TaskScheduler> scheduler =
        common::TaskScheduler::create(10ms, common::SessionId(), common::ILogger::create("TaskScheduler"));
    common::Params params;
    FrameTransformer transformer;
    test::ServiceRecorder service;
    test::DataChannelRecorder dataChannel;
    // Declared last and reset explicitly in the destructor, so it goes before the objects it calls
    // into.
    std::unique_ptr<MediaSessionController> controller;
};

TEST_F(RecordingMediaTest, TheLibraryAndTheSessionAreUsedInTheirOrderFromStartToEnd)
{
    start({});
    // A listener that does nothing; only its address matters, and it is logged as "source".
    struct : ml::IVideoCaptureListener {
        void OnVideoFrameSinkChange(ml::IVideoFrameSink*) override {}
    } capture;
    ml::IVideoCaptureListener* const source = &capture;
    controller->setVideoCaptureListener("0", source);
    controller->setVideoCaptureListener("1", source);
    // Track 1 is cleared here, so teardown later clears only track 0, as the expected list shows.
    controller->setVideoCaptureListener("1", nullptr);
    // Destroying the controller produces every call after the "SetVideoCaptureListener(1,null)"
    // entry.
    controller.reset();

    EXPECT_EQ(log.calls(), (Calls{
                               "createWendrix(1)",
                               "SetListener(controller)",
                               "SetLogLevel(4)",
                               "SetLoggerListener(controller)",
                               // video, 1280x800, start bitrate, screencast, no audio, data channel,
                               // periodic key frames, error resilience, resend rate, quality reports,
                               // 60 fps, 20000 kbps, no frame logs
                               "CreateSession(adapter, 1 1280 800 0 1 0 1 1 1 20 1 60 20000 0, proxy '', "
                               "Helmora Remote Support, null)",
                               "SetSessionListener(adapter)",
                               "SetNetwork(adapter)",
                               "SetEndpointMessageListener(adapter)",
                               "ApplySetupValue(10)",
                               "Start",
                               "SetVideoCaptureListener(0,source)",
                               "SetVideoCaptureListener(1,source)",
                               "SetVideoCaptureListener(1,null)",
                               // the controller goes: it leaves the library, then the adapter its session
                               "SetListener(null)",
                               "SetLoggerListener(null)",
                               "SetVideoCaptureListener(0,null)",
                               "SetSessionListener(null)",
                               "SetEndpointMessageListener(null)",
                               "Release session",
                               "Release library",
                           }));
    // On success the service gets exactly these two messages, in this order.
    EXPECT_EQ(service.messages(), (Calls{"MediaSessionCreating", "MediaSessionCreated"}));
}

TEST_F(RecordingMediaTest, TheProxyGoesToTheSessionAsACopy)
{
    // Host, port and credentials, each followed by its length in bytes.
    auto proxy = std::make_shared<ml::ProxyInfo>("proxy.example", 13, 3128, "user", 4, "secret", 6, ml::ProxyType::Http);
    start({.proxy = proxy});
    // Index 4 is CreateSession, after createWendrix, SetListener, SetLogLevel and
    // SetLoggerListener.
    EXPECT_EQ(log.calls()[4], "CreateSession(adapter, 1 1280 800 0 1 0 1 1 1 20 1 60 20000 0, proxy 'proxy.example', "
                              "Helmora Remote Support, null)");
    EXPECT_TRUE(logCapture.has("MediaSessionController", "info", "Got proxy info? Yes"));
}

TEST_F(RecordingMediaTest, TheFrameResendRateComesFromItsParameter)
{
    // Each controller is made in a fixture of its own.
    struct Case {
        std::map<std::string, std::string> params;
        std::string rate;
    };
    // With no parameter the rate is 20, a non-numeric value gives 0, and "7" gives 7.
    for (auto const& [settings, rate] : std::vector<Case>{{{}, "20"},
                                                          {{{"VideoFrameResendRate", "abc"}}, "0"},
                                                          {{{"VideoFrameResendRate", "7"}}, "7"}}) {
        // Each case has its own log, session and library, so indices start fresh every time.
        CallLog calls;
        RecordingSession session(calls);
        RecordingLibrary library(calls, &session);
        common::Params values;
        values.addLayer(std::make_unique<common::WritableInMemoryParams>(), 2, false);
        for (auto const& [key, value] : settings)
            values.setValue(key, value, false);
        // Captures the loop locals by reference and is reassigned on each pass; the fixture
        // destructor clears it at the end.
        common::MediaLibCreator::alternativeCreator = [&](ml::LibFeatures) { return &library; };
        {
            // Scoped in braces so the controller is destroyed before the session and library it
            // points at go out of scope at the end of the loop body.
            MediaSessionController controller(scheduler->getTaskQueue("MediaSession"), dataChannel, nullptr, values,
                                              transformer, false);
            controller.start({640, 480});
        }
        // Index 3, not 4, because this creator does not log a createWendrix entry.
        EXPECT_EQ(calls.calls()[3], "CreateSession(adapter, 1 640 480 0 1 0 1 1 1 " + rate +
                                        " 1 60 20000 0, proxy '', Helmora Remote Support, null)");
    }
}

// One scenario: the library's part and the program's calls after start, and
// what the library, the service and the data channel got from then on.
struct Scenario {
    const char* name;
    Options setup;
    // Receives the fixture, controller, session and library, so it can run tasks, call the
    // controller and fire library callbacks.
    std::function<void(RecordingMediaTest&, MediaSessionController&, RecordingSession&, RecordingLibrary&)> act;
    Calls calls;
    Calls service;
    Calls dataChannel;
};

// Lets googletest print a scenario by its name instead of dumping its bytes.
void PrintTo(Scenario const& scenario, std::ostream* out)
{
    *out << scenario.name;
}

// What the service receives from every start that succeeds.
Calls const created = {"MediaSessionCreating", "MediaSessionCreated"};
// A copy whose c_str() stays valid while scenarios pass it to callbacks.
std::string const stuck = ml::kConnectionStuckText;

// Takes `first` by value and appends `second` to that copy.
Calls plus(Calls first, Calls const& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

class RecordingMediaScenario : public RecordingMediaTest, public ::testing::WithParamInterface<Scenario> {};

std::vector<Scenario> const scenarios = {
    {"ConnectingStartsTheStreamAndInstallsTheTransformerOnce",
     {},
     [](auto& test, auto&, auto& session, auto&) {
         session.listener->OnConnected();
         // The second OnConnected adds nothing: the stream starts once and the transformer is
         // installed once.
         session.listener->OnConnected();
         test.runTasks();
     },
     {"StartLocalStreamSending(0,1)", "SetVideoEncoderToPacketizerFrameTransformer(transformer)"},
     created,
     {}},
    {"StartPausedHoldsTheStreamUntilItIsAskedFor",
     {.startPaused = true},
     [](auto& test, auto& controller, auto& session, auto&) {
         session.listener->OnConnected();
         test.runTasks();
         // When started paused, connecting installs only the transformer; the stream starts when
         // it is asked for.
         controller.startLocalStreamSending();
     },
     {"SetVideoEncoderToPacketizerFrameTransformer(transformer)", "StartLocalStreamSending(0,1)"},
     created,
     {}},
    {"AStreamAskedForBeforeTheConnectionStartsWhenItComes",
     {.startPaused = true},
     [](auto& test, auto& controller, auto& session, auto&) {
         // A request made before the connection is held until the connection arrives, and then
         // comes before the transformer, as when not paused.
         controller.startLocalStreamSending();
         session.listener->OnConnected();
         test.runTasks();
     },
     {"StartLocalStreamSending(0,1)", "SetVideoEncoderToPacketizerFrameTransformer(transformer)"},
     created,
     {}},
    {"StoppingTheStreamStopsItAtOnce",
     {},
     [](auto&, auto& controller, auto&, auto&) { controller.stopLocalStreamSending(); },
     {"StopLocalStreamSending(0,0)"},
     created,
     {}},
    {"LimitsWaitForTheConnectionOnlyTheLastOfEachAppliesLaterOnesGoStraightThrough",
     {},
     [](auto& test, auto& controller, auto& session, auto&) {
         controller.setVideoBandwidthEstimate(100, 200);
         // Before the connection only the latest value of each limit is kept: 300,400 replaces
         // 100,200, and fps 10 replaces 15.
         controller.setVideoBandwidthEstimate(300, 400);
         controller.setVideoMaxQuantization(30);
         controller.setStreamSendingResolution({1024, 768});
         controller.setStreamSendingFps(15);
         controller.setStreamSendingFps(10);
         // The held limits are applied after the stream start and transformer, in the order
         // bandwidth, quantization, resolution, fps.
         session.listener->OnConnected();
         test.runTasks();
         // Once connected, each limit goes straight to the session.
         controller.setVideoBandwidthEstimate(500, 600);
         controller.setStreamSendingFps(5);
     },
     {"StartLocalStreamSending(0,1)", "SetVideoEncoderToPacketizerFrameTransformer(transformer)",
      "SetVideoBandwidthEstimate(300,400)", "SetVideoMaxQuantization(30)", "SetMaxStreamSendingResolution(1024,768)",
      "SetMaxStreamSendingFps(10)", "SetVideoBandwidthEstimate(500,600)", "SetMaxStreamSendingFps(5)"},
     created,
     {}},
    {"ALimitSetWhileTheConnectionIsBeingReportedIsNotLost",
     {},
     [](auto& test, auto& controller, auto& session, auto&) {
         session.listener->OnConnected();
         // Set after OnConnected but before its task has run, this limit still comes out after the
         // transformer.
         controller.setVideoBandwidthEstimate(700, 800);
         test.runTasks();
     },
     {"StartLocalStreamSending(0,1)", "SetVideoEncoderToPacketizerFrameTransformer(transformer)",
      "SetVideoBandwidthEstimate(700,800)"},
     created,
     {}},
    {"LimitsWaitAgainAfterTheSessionClosed",
     {},
     [](auto& test, auto& controller, auto& session, auto&) {
         session.listener->OnConnected();
         test.runTasks();
         session.listener->OnClosed();
         test.runTasks();
         // After OnClosed this value is held again, so no SetVideoMaxQuantization reaches the
         // session.
         controller.setVideoMaxQuantization(40);
     },
     {"StartLocalStreamSending(0,1)", "SetVideoEncoderToPacketizerFrameTransformer(transformer)"},
     created,
     {}},
    {"CallQualityOutsideOneToThreeIsSentAsZero",
     {},
     [](auto& test, auto&, auto& session, auto&) {
         // 0, 4 and 255 all go out as quality 0; only 1 to 3 keep their value.
         for (int quality : {0, 1, 2, 3, 4, 255})
             session.listener->OnCallQualityChanged(static_cast<ml::CallQuality>(quality));
         test.runTasks();
     },
     {"SendEndpointMessage(quality 0)", "SendEndpointMessage(quality 1)", "SendEndpointMessage(quality 2)",
      "SendEndpointMessage(quality 3)", "SendEndpointMessage(quality 0)", "SendEndpointMessage(quality 0)"},
     created,
     {}},
    {"DataChannelEventsReachTheHandlerInOrder",
     {},
     [](auto& test, auto& controller, auto& session, auto&) {
         session.listener->OnDataChannelConnected();
         // The endpoint message reaches the data channel handler between its opened and closed
         // events.
         session.endpoint->OnEndpointMessage("abc", "technician");
         session.listener->OnDataChannelClosed();
         test.runTasks();
         // The data-channel text goes to the session unchanged, as a SendEndpointMessage.
         EXPECT_TRUE(controller.sendMessageOnDataChannel("xyz"));
     },
     {"SendEndpointMessage(xyz)"},
     created,
     {"opened", "message abc", "closed"}},
    {"SignallingGoesToTheSessionAndEveryTextComesBackUnchanged",
     {},
     [](auto& test, auto& controller, auto& session, auto&) {
         // The offer is passed to the session as OnMediaServerMessage.
         controller.offerReceived(R"({"type":"offer"})");
         session.network->SendMediaMessage(R"({"type":"answer","data":"d"})");
         session.network->SendMediaMessage(R"({"type":"periodicReport","data":"p"})");
         // Every text the library sends, including periodic reports and non-JSON, reaches the
         // service as "MediaAnswer" followed by that text.
         session.network->SendMediaMessage("no json");
         test.runTasks();
     },
     {R"(OnMediaServerMessage({"type":"offer"}))"},
     plus(created, {R"(MediaAnswer {"type":"answer","data":"d"})", R"(MediaAnswer {"type":"periodicReport","data":"p"})",
                    "MediaAnswer no json"}),
     {}},
    {"AConnectionFailureClosesTheDataChannelAndIsAFatalError",
     {},
     [](auto& test, auto&, auto& session, auto&) {
         // A transport error reaches neither the service nor the data channel.
         session.listener->OnSessionError(ml::ErrorTransport, "connection to the peer lost");
         // A failed connection closes the data channel and gives the service a FatalError carrying
         // the library's text.
         session.listener->OnSessionError(ml::ErrorConnectionFailed, stuck.c_str());
         test.runTasks();
     },
     {},
     plus(created, {"FatalError 0 0 1 " + stuck}),
     {"closed"}},
    {"AfterStopAConnectionFailureReportsNothingButALibraryErrorStillDoes",
     {},
     [](auto& test, auto& controller, auto& session, auto& library) {
         EXPECT_TRUE(controller.stop());
         // A second stop reports false.
         EXPECT_FALSE(controller.stop());
         session.listener->OnSessionError(ml::ErrorConnectionFailed, stuck.c_str());
         session.listener->OnDataChannelConnected();
         session.endpoint->OnEndpointMessage("late", "technician");
         session.listener->OnCallQualityChanged(ml::CallQualityGood);
         // After stop, the session callbacks above produce nothing, but a library error still
         // reaches the service.
         library.listener->OnLibError(ml::ErrorEncoder, "encoder broke");
         test.runTasks();
     },
     {},
     plus(created, {"FatalError 0 0 1 encoder broke"}),
     {}},
    {"WithoutALibraryObjectStartIsAFatalErrorAndNothingIsCalled",
     {.library = Library::None},
     [](auto& test, auto& controller, auto&, auto&) {
         controller.setVideoBandwidthEstimate(1, 2);
         controller.startLocalStreamSending();
         controller.offerReceived("offer");
         controller.setJingleLogging(3);
         // Without a library, sending on the data channel reports false, no library call is
         // logged, and the service gets only the FatalError, not even "MediaSessionCreating".
         EXPECT_FALSE(controller.sendMessageOnDataChannel("text"));
         test.runTasks();
     },
     {},
     {"FatalError 0 0 1 Media library could not be created"},
     {}},
    {"ASessionTheLibraryRefusesIsAFatalErrorAndNothingIsCalled",
     {.library = Library::RefusesSessions},
     [](auto& test, auto& controller, auto&, auto&) {
         controller.setStreamSendingFps(5);
         controller.startLocalStreamSending();
         controller.stopLocalStreamSending();
         controller.offerReceived("offer");
         // With a session refused, none of these calls reach the session; the service sees
         // "MediaSessionCreating" and then the FatalError.
         EXPECT_FALSE(controller.sendMessageOnDataChannel("text"));
         test.runTasks();
     },
     {},
     {"MediaSessionCreating", "FatalError 0 0 1 Media session could not be created"},
     {}},
};

TEST_P(RecordingMediaScenario, Runs)
{
    Scenario const& scenario = GetParam();
    start(scenario.setup);
    // Snapshot taken after start, so only the calls made by `act` are compared.
    std::size_t const started = log.calls().size();

    scenario.act(*this, *controller, session, library);

    EXPECT_EQ(log.since(started), scenario.calls);
    EXPECT_EQ(service.messages(), scenario.service);
    EXPECT_EQ(dataChannel.events(), scenario.dataChannel);
}

INSTANTIATE_TEST_SUITE_P(Media, RecordingMediaScenario, ::testing::ValuesIn(scenarios),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(RecordingMediaTest, TheSessionRecordsHealthMetricsAndAStuckConnectionOnlyByItsText)
{
    start({});
    auto stuckRecords = [&] { return logCapture.count("MediaSession", "error", "health-media-ice-connection-stuck"); };

    // A failed connection with any other text still closes the data channel and is fatal, but it
    // is not recorded as a stuck connection.
    session.listener->OnSessionError(ml::ErrorConnectionFailed, "no route to the peer");
    runTasks();
    EXPECT_EQ(dataChannel.events(), Calls{"closed"}) << "code 8 reaches the controller whatever its text";
    EXPECT_EQ(service.messages().back(), "FatalError 0 0 1 no route to the peer");
    EXPECT_EQ(stuckRecords(), 0u);

    session.listener->OnSessionError(ml::ErrorConnectionFailed, stuck.c_str());
    // Counted without running tasks, so the stuck record is written while the callback runs.
    EXPECT_EQ(stuckRecords(), 1u);
    EXPECT_TRUE(logCapture.has("MediaSession", "error", stuck));

    session.listener->OnDataChannelConnected();
    session.listener->OnNewRemoteTrack("screen-0");
    EXPECT_TRUE(logCapture.has("MediaSession", "info", "health-data-channel-connected"));
    EXPECT_TRUE(logCapture.has("MediaSession", "info", "health-media-stream-arrived"));
    EXPECT_TRUE(logCapture.has("MediaSession", "info", "screen-0"));
}

TEST_F(RecordingMediaTest, MediaMessagesAreLoggedExceptPeriodicReports)
{
    // Logging is raised to trace so the controller's debug lines are captured.
    common::ILogManager::getSingletonInstance()->setLevel(common::SinkType::CustomJson, common::LogLevel::trace);
    start({});
    session.network->SendMediaMessage(R"({"type":"answer","data":"d"})");
    session.network->SendMediaMessage(R"({"type":"periodicReport","data":"p"})");
    session.network->SendMediaMessage("no json");
    runTasks();

    EXPECT_TRUE(logCapture.has("MediaSessionController", "debug", R"(onMediaMessage: {"type":"answer","data":"d"})"));
    // Periodic reports reach the service but are left out of the debug log.
    EXPECT_FALSE(logCapture.has("MediaSessionController", "debug", "periodicReport"));
    EXPECT_TRUE(logCapture.has("MediaSessionController", "error", "Failed to deserialize media message in OnMediaMessage"));
    // A text that is not JSON produces an error from both the controller and the deserializer.
    EXPECT_TRUE(logCapture.has("json_deserialize", "error", "Unable to convert json: no json"));
}

TEST_F(RecordingMediaTest, ATextOverTheLibrarysFrameLimitIsDroppedWithAWarning)
{
    start({});
    auto const before = log.calls().size();
    std::string const longest(ml::kMaxEndpointMessageBytes, 'a');
    std::string const tooLong(ml::kMaxEndpointMessageBytes + 1, 'a');
    EXPECT_FALSE(controller->sendMessageOnDataChannel(tooLong.c_str()));
    // Exactly the limit is accepted and one byte more is refused, so only one SendEndpointMessage
    // is logged.
    EXPECT_TRUE(controller->sendMessageOnDataChannel(longest.c_str()));
    EXPECT_EQ(log.since(before).size(), 1u) << "only the text within the limit reaches the library";
    EXPECT_TRUE(logCapture.has("MediaSessionController", "warning",
                               "Data channel text of " + std::to_string(tooLong.size()) + " bytes is over the limit of "
                                   + std::to_string(ml::kMaxEndpointMessageBytes) + " bytes; dropped"));
    // A dropped text gives only the warning, not the error logged when a send fails.
    EXPECT_FALSE(logCapture.has("MediaSessionController", "error", "SendMessageOnDataChannel failed"));
}

TEST_F(RecordingMediaTest, LibraryWarningsAreThrottledUntilALibraryLogLevelIsSet)
{
    common::ILogManager::getSingletonInstance()->setLevel(common::SinkType::CustomJson, common::LogLevel::trace);
    start({});
    // Three rounds before any level is set: each distinct text is logged once, as a warning.
    for (int i = 0; i < 3; ++i) {
        library.logger->OnError("codec hiccup");
        library.logger->OnWarn("slow link");
    }
    EXPECT_EQ(logCapture.count("MediaSessionController", "warning", "[error] codec hiccup"), 1u);
    EXPECT_EQ(logCapture.count("MediaSessionController", "warning", "[warn] slow link"), 1u);

    // After a level is set, errors are still logged as warnings, while warnings and info go to
    // trace, each time they occur.
    controller->setJingleLogging('3');
    EXPECT_EQ(log.calls().back(), "SetLogLevel(51)") << "the level goes to the library as given";
    library.logger->OnError("codec hiccup");
    library.logger->OnWarn("slow link");
    library.logger->OnInfo("fine");
    EXPECT_EQ(logCapture.count("MediaSessionController", "warning", "[error] codec hiccup"), 2u);
    EXPECT_EQ(logCapture.count("MediaSessionController", "trace", "[warn] slow link"), 1u);
    EXPECT_EQ(logCapture.count("MediaSessionController", "trace", "[info] fine"), 1u);
}

} // namespace
} // namespace rc
