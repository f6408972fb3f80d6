/*
 * Turns a line-based script into steps and runs them in order against a SessionBackend. words()
 * splits each line into positional words and key=value words. parseStep() dispatches on the first
 * word to a builder that checks the arguments when the script is parsed and returns a Run closure
 * that does the work later. Scenario::run passes one RunContext through every closure; it carries
 * the expect cursor, the failure text of a step that returned false, and the technician viewer
 * made by a viewer offer step. Steps that only set how the backend answers run before the prepared
 * callback fires, and the first false result ends the run.
 */
#include "backend-session/scenario.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "backend-session/session_backend.h"
#include "common/util/encoding.h"
#include "peer/technician_peer.h"
#include "protocol/flatbuffers_io.h"
#include "protocol/schema/data_channel_generated.h"
#include "protocol/wire.h"
#include "xvfb/picture_file.h"

namespace backend {

namespace {

using namespace std::chrono_literals;

// A fault in the text; parse() turns it into its error.
struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// State shared by every step closure during one Scenario::run. The backend and the report callback
// are borrowed from run's arguments and must outlive the context.
struct RunContext {
    SessionBackend& backend;
    std::function<void(std::string const&)> const& report;
    std::chrono::milliseconds expectTimeout;
    std::size_t cursor = 0; // the messages before it were matched or passed over by an expect
    // Filled by a step just before it returns false. run prints it, or a generic text when it
    // stays empty.
    std::string failure{};
    // The technician's view of the customer's screen, once a viewer step made it.
    std::shared_ptr<peer::TechnicianPeer> viewer{};

    void say(std::string const& text) const
    {
        // An empty report function makes say() do nothing.
        if (report)
            report(text);
    }
};

// The words of one line: positional ones in order, named ones (key=value) by key.
class Args {
public:
    Args(std::vector<std::string> positional, std::map<std::string, std::string> named)
        : positional_(std::move(positional)), named_(std::move(named))
    {
    }

    // The first positional word, taken off the others.
    std::string shift()
    {
        // shift() is called once per line, for the verb, so the step builders see the remaining
        // positional words from index 0.
        if (positional_.empty())
            throw ScriptError("a line without step");
        std::string first = std::move(positional_.front());
        positional_.erase(positional_.begin());
        return first;
    }
    std::size_t count() const { return positional_.size(); }
    // what names the word in the error. For example, at(1, "the path") on "browse folder" throws
    // "the path is missing".
    std::string const& at(std::size_t index, char const* what) const
    {
        if (index >= positional_.size())
            throw ScriptError(fmt::format("{} is missing", what));
        return positional_[index];
    }
    // Past the end this yields nullopt, so a check such as optionalAt(1) == "within" is simply
    // false.
    std::optional<std::string> optionalAt(std::size_t index) const
    {
        return index < positional_.size() ? std::optional(positional_[index]) : std::nullopt;
    }
    std::optional<std::string> take(std::string const& key)
    {
        // A taken key is erased, so finish() later sees only the named words that no builder used.
        auto found = named_.find(key);
        if (found == named_.end())
            return std::nullopt;
        std::string value = std::move(found->second);
        named_.erase(found);
        return value;
    }
    std::string required(std::string const& key)
    {
        auto value = take(key);
        if (!value)
            throw ScriptError(fmt::format("{}= is missing", key));
        return *value;
    }
    // Every word must have been used: a typo is a fault, not a default.
    void finish(std::size_t positionalUsed) const
    {
        if (positional_.size() > positionalUsed)
            throw ScriptError(fmt::format("unexpected '{}'", positional_[positionalUsed]));
        if (!named_.empty())
            throw ScriptError(fmt::format("unknown argument {}=", named_.begin()->first));
    }

private:
    std::vector<std::string> positional_;
    std::map<std::string, std::string> named_;
};

template <class Number>
Number number(std::string const& text, char const* what)
{
    Number value{};
    // from_chars must consume the whole text, so "12x" and "" are rejected. A value out of the
    // type's range, such as "300" for uint8_t, also sets an error and is rejected.
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        throw ScriptError(fmt::format("{} '{}' is not a number", what, text));
    return value;
}

bool onOff(std::string const& text, char const* what)
{
    if (text == "on" || text == "true" || text == "1")
        return true;
    if (text == "off" || text == "false" || text == "0")
        return false;
    throw ScriptError(fmt::format("{} '{}' is not on or off", what, text));
}

// Leading digits and dots form the number and the rest is the unit. "1.5s" gives 1.5 * 1000 = 1500
// ms, and "250" gives 250 ms. "1.2.3" fails because from_chars stops at the second dot.
std::chrono::milliseconds duration(std::string const& text)
{
    std::size_t digits = 0;
    while (digits < text.size() && (std::isdigit(static_cast<unsigned char>(text[digits])) || text[digits] == '.'))
        ++digits;
    if (digits == 0)
        throw ScriptError(fmt::format("the duration '{}' is not a number", text));
    double const value = number<double>(text.substr(0, digits), "the duration");
    std::string const unit = text.substr(digits);
    double factor = 0;
    if (unit.empty() || unit == "ms")
        factor = 1;
    else if (unit == "s")
        factor = 1000;
    else if (unit == "m")
        factor = 60000;
    else
        throw ScriptError(fmt::format("the duration '{}' has an unknown unit", text));
    // The product is truncated toward zero, so "0.5" becomes 0 ms.
    return std::chrono::milliseconds(static_cast<std::int64_t>(value * factor));
}

std::vector<std::string> splitList(std::string const& text)
{
    std::vector<std::string> items;
    std::stringstream stream(text);
    // Empty items are dropped: "1,,2," gives {"1", "2"}.
    for (std::string item; std::getline(stream, item, ',');) {
        if (!item.empty())
            items.push_back(item);
    }
    return items;
}

// The words of a line, or nothing for a blank or comment line.
std::optional<Args> words(std::string_view line)
{
    std::vector<std::string> positional;
    std::map<std::string, std::string> named;
    std::size_t i = 0;
    // Blanks are space, tab and CR, so a line ending in "\r\n" splits the same as one ending in
    // "\n".
    auto skipBlanks = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
    };
    skipBlanks();
    // Only a '#' at the start of a line, after blanks, makes a comment. A '#' later in the line is
    // an ordinary character.
    if (i == line.size() || line[i] == '#')
        return std::nullopt;
    while (i < line.size()) {
        std::string word;
        std::optional<std::string> key;
        bool quoted = false;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            char const c = line[i++];
            // The first '=' in an unquoted, non-empty word turns what came before it into a key. A
            // quote anywhere in the word, even one already closed, stops that. So `"a"=b` stays
            // the positional word a=b, `=x` is the positional word =x, and `k=a=b` gives key k the
            // value a=b.
            if (c == '=' && !key && !quoted && !word.empty()) {
                key = std::move(word);
                word.clear();
            } else if (c == '"') {
                quoted = true;
                for (;;) {
                    if (i == line.size())
                        throw ScriptError("a quote is not closed");
                    char const inner = line[i++];
                    if (inner == '"')
                        break;
                    // Inside quotes a backslash takes the next character literally: "a\"b" gives
                    // a"b. A backslash at the very end of the line is kept, and the unclosed quote
                    // then throws.
                    if (inner == '\\' && i < line.size())
                        word += line[i++];
                    else
                        word += inner;
                }
            } else {
                word += c;
            }
        }
        // A repeated key overwrites the earlier value, so for script words the last one wins.
        if (key)
            named[*key] = std::move(word);
        else
            positional.push_back(std::move(word));
        skipBlanks();
    }
    return Args(std::move(positional), std::move(named));
}

// "{website}" in a value stands for the backend's address (TLS when the
// server has a TLS port).
std::string expand(std::string text, RunContext const& context)
{
    static constexpr std::string_view placeholder = "{website}";
    auto at = text.find(placeholder);
    if (at == std::string::npos)
        return text;
    // An address ending in ":0" is read as no TLS port, and the plain address is used in its
    // place.
    std::string website = context.backend.websiteUrl(true);
    if (website.ends_with(":0"))
        website = context.backend.websiteUrl(false);
    // The search resumes after the inserted address, so a website text that itself contains
    // "{website}" is not expanded again.
    for (; at != std::string::npos; at = text.find(placeholder, at + website.size()))
        text.replace(at, placeholder.size(), website);
    return text;
}

using Run = std::function<bool(RunContext&)>;
// Builds the frame to send when the step runs.
using MakeFrame = std::function<Frame(RunContext const&)>;

// Polls every 10 ms until the backend has an open peer or expectTimeout runs out. Each step that
// sends calls it first, so a script may send before the applet has connected.
bool waitForConnection(RunContext& context)
{
    auto const deadline = std::chrono::steady_clock::now() + context.expectTimeout;
    for (;;) {
        if (auto peer = context.backend.peer(); peer && peer->isOpen())
            return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            context.failure = "no session WebSocket is open";
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
}

// make is called only when the step runs, so a frame can depend on run-time state such as the
// viewer's offer or the backend address.
Run sending(MakeFrame make)
{
    return [make = std::move(make)](RunContext& context) {
        if (!waitForConnection(context))
            return false;
        if (!context.backend.send(make(context))) {
            context.failure = "the session WebSocket closed";
            return false;
        }
        return true;
    };
}

// Same as sending(), but the built SessionEvent goes through sendEvent.
Run sendingEvent(std::function<SessionEvent(RunContext const&)> make)
{
    return [make = std::move(make)](RunContext& context) {
        if (!waitForConnection(context))
            return false;
        if (!context.backend.sendEvent(make(context))) {
            context.failure = "the session WebSocket closed";
            return false;
        }
        return true;
    };
}

// A position on the shared desktop, -1 to 1.
float coordinate(std::string const& text)
{
    float value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The bounds are inclusive: "-1" and "1" are accepted, and "1.01" is rejected.
    if (error != std::errc() || end != text.data() + text.size() || value < -1 || value > 1)
        throw ScriptError(fmt::format("'{}' is no position from -1 to 1", text));
    return value;
}

// The technician's view: the media peer that decodes the customer's screen
// and sends the console's input on the data channel.
Run viewerStep(Args& args)
{
    std::string const action = args.at(0, "offer, frames, mouse or save");
    if (action == "offer") {
        args.finish(1);
        // The peer is created before send runs because the frame builder calls
        // context.viewer->offer(). A second offer step reuses the existing peer.
        auto const send = sending([](RunContext const& context) { return technician::mediaMessage(context.viewer->offer()); });
        return [send](RunContext& context) {
            if (!context.viewer)
                context.viewer = std::make_shared<peer::TechnicianPeer>();
            return send(context);
        };
    }
    if (action == "frames") {
        std::optional<std::chrono::milliseconds> timeout;
        std::size_t used = 1;
        if (args.optionalAt(1) == "within") {
            timeout = duration(args.at(2, "the time after within"));
            used = 3;
        }
        args.finish(used);
        return [timeout](RunContext& context) {
            // Without "within", the run-wide expect timeout is used.
            auto const deadline = std::chrono::steady_clock::now() + timeout.value_or(context.expectTimeout);
            while (std::chrono::steady_clock::now() < deadline) {
                // Checks every 20 ms and succeeds on the first frame of any track that is marked
                // decoded.
                if (context.viewer)
                    for (auto const& frame : context.viewer->frames())
                        if (frame.decoded) {
                            context.say(fmt::format("the technician decodes {}x{} frames", frame.width, frame.height));
                            return true;
                        }
                std::this_thread::sleep_for(20ms);
            }
            context.failure = "no decoded frame reached the technician";
            return false;
        };
    }
    if (action == "mouse") {
        float const x = coordinate(args.at(1, "x, -1 to 1"));
        float const y = coordinate(args.at(2, "y, -1 to 1"));
        args.finish(3);
        return [x, y](RunContext& context) {
            namespace ConsoleToApplet = KinloProtocol::Channels::ConsoleToApplet;
            namespace MouseEvents = KinloProtocol::RemoteControl::MouseEvents;
            // The mouse move goes to the applet as data-channel text over the viewer's peer, not
            // over the session WebSocket.
            auto builder = protocol::makeBuilder();
            auto const position = MouseEvents::CreatePoint(builder, x, y);
            auto const move = MouseEvents::CreateMouseEvent(builder, 0, position, 0).Union();
            auto const bytes = protocol::finish(
                builder,
                ConsoleToApplet::CreateMessage(builder, ConsoleToApplet::Payload_KinloProtocol_RemoteControl_MouseEvents_MouseEvent,
                                               move));
            // Fails when no viewer offer step has run yet or when sendText returns false.
            if (!context.viewer || !context.viewer->sendText(protocol::toDataChannelText(bytes))) {
                context.failure = "the technician's data channel is not open";
                return false;
            }
            return true;
        };
    }
    if (action == "save") {
        std::string const path = args.at(1, "the PNG file");
        args.finish(2);
        return [path](RunContext& context) {
            if (!context.viewer || context.viewer->frames().empty()) {
                context.failure = "the technician has no frame to save";
                return false;
            }
            // Takes the track of the newest frame and saves that track's last picture as a BGRA
            // PNG.
            auto const picture = context.viewer->lastPicture(context.viewer->frames().back().track);
            if (!picture || !fixtures::writeBgraPng(path, picture->bgra, picture->width, picture->height)) {
                context.failure = "the decoded frame could not be saved";
                return false;
            }
            context.say(fmt::format("the technician's decoded frame saved as {}", path));
            return true;
        };
    }
    throw ScriptError(fmt::format("unknown viewer step '{}'", action));
}

Run expectStep(Args& args)
{
    std::string const name = args.at(0, "the message name");
    std::optional<std::chrono::milliseconds> within;
    std::size_t used = 1;
    if (args.optionalAt(1) == "within") {
        within = duration(args.at(2, "the time after within"));
        used = 3;
    }
    args.finish(used);
    // Each expect scans from the cursor and moves it just past the match, so a message is matched
    // at most once and messages passed over cannot be matched later. With messages [A, B, A],
    // "expect A" sets the cursor to 1, a second "expect A" matches index 2 and sets it to 3, and
    // "expect B" then times out.
    return [name, within](RunContext& context) {
        auto const deadline = std::chrono::steady_clock::now() + within.value_or(context.expectTimeout);
        auto& messages = context.backend.messages();
        for (;;) {
            auto const all = messages.all();
            for (std::size_t i = context.cursor; i < all.size(); ++i) {
                if (all[i].name == name) {
                    context.cursor = i + 1;
                    context.say("  <- " + all[i].summary);
                    return true;
                }
            }
            auto const now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                context.failure = fmt::format("no {} came from the applet", name);
                return false;
            }
            // Asks for one more message than were scanned, waiting at most the time left before
            // the deadline, and then scans again from the cursor.
            messages.waitForCount(all.size() + 1,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
        }
    };
}

Run joinStep(Args& args)
{
    static std::map<std::string, JoinAnswer> const answers = {
        {"accept", JoinAnswer::Accept}, {"reject", JoinAnswer::Reject}, {"pending", JoinAnswer::Pending},
        {"ignore", JoinAnswer::Ignore}, {"drop", JoinAnswer::Drop},
    };
    auto const answer = answers.find(args.at(0, "the answer"));
    if (answer == answers.end())
        throw ScriptError(fmt::format("unknown join answer '{}'", args.at(0, "")));
    JoinPolicy policy{.answer = answer->second};
    if (auto text = args.take("text"))
        policy.text = *text;
    // features= is a comma list of numbers, for example "features=3,7", and each one must fit
    // int16_t.
    if (auto features = args.take("features")) {
        for (auto const& feature : splitList(*features))
            policy.features.push_back(number<std::int16_t>(feature, "the feature"));
    }
    // settings=off drops the connection settings from the policy. settings=on keeps the default.
    if (auto settings = args.take("settings"); settings && !onOff(*settings, "settings"))
        policy.connectionSettings.reset();
    // Only the answer word is positional; text, features and settings must be given as key=value.
    args.finish(1);
    return [policy](RunContext& context) {
        context.backend.setJoinPolicy(policy);
        return true;
    };
}

Run heartbeatsStep(Args& args)
{
    HeartbeatPolicy policy;
    std::string const mode = args.at(0, "the heartbeat mode");
    std::size_t used = 1;
    if (mode == "answer") {
        policy.mode = HeartbeatPolicy::Mode::Answer;
    } else if (mode == "off") {
        policy.mode = HeartbeatPolicy::Mode::Silent;
    } else if (mode == "every") {
        policy.mode = HeartbeatPolicy::Mode::Periodic;
        // "heartbeats every 5s" gives Periodic mode with a period of 5000 ms.
        policy.period = duration(args.at(1, "the period"));
        used = 2;
    } else {
        throw ScriptError(fmt::format("unknown heartbeat mode '{}'", mode));
    }
    args.finish(used);
    return [policy](RunContext& context) {
        context.backend.setHeartbeats(policy);
        return true;
    };
}

Run settingsStep(Args& args)
{
    // Keys that are left out keep ConnectionSettings' defaults. Every argument is named, so
    // finish(0) rejects any positional word.
    ConnectionSettings settings;
    auto read = [&](char const* key, std::int32_t& field) {
        if (auto value = args.take(key))
            field = number<std::int32_t>(*value, key);
    };
    read("heartbeatPeriodMs", settings.heartbeatPeriodMs);
    read("heartbeatTimeoutMs", settings.heartbeatTimeoutMs);
    read("pingPeriodMs", settings.pingPeriodMs);
    read("pingTimeoutMs", settings.pingTimeoutMs);
    args.finish(0);
    return sending([settings](RunContext const&) { return technician::connectionEstablished(settings); });
}

Run remoteAccessStep(Args& args)
{
    static std::map<std::string, technician::RemoteAccess> const kinds = {
        {"started", technician::RemoteAccess::Started},
        {"ended", technician::RemoteAccess::Ended},
        {"paused", technician::RemoteAccess::Paused},
        {"resumed", technician::RemoteAccess::Resumed},
    };
    auto const kind = kinds.find(args.at(0, "started, ended, paused or resumed"));
    if (kind == kinds.end())
        throw ScriptError(fmt::format("unknown remote access event '{}'", args.at(0, "")));
    std::string const who = args.at(1, "technician or customer");
    if (who != "technician" && who != "customer")
        throw ScriptError(fmt::format("'{}' is neither technician nor customer", who));
    auto const role = who == "technician" ? technician::Role::Technician : technician::Role::Customer;
    auto accessType = technician::AccessType::RemoteControl;
    std::size_t used = 2;
    // The third word is optional and defaults to control. For example, "remoteaccess started
    // technician view" sends RemoteView.
    if (auto type = args.optionalAt(2)) {
        if (*type != "view" && *type != "control")
            throw ScriptError(fmt::format("'{}' is neither view nor control", *type));
        accessType = *type == "view" ? technician::AccessType::RemoteView : technician::AccessType::RemoteControl;
        used = 3;
    }
    args.finish(used);
    return sendingEvent([kind = kind->second, role, accessType](RunContext const&) {
        return technician::remoteAccess(kind, role, accessType);
    });
}

Run streamStep(Args& args)
{
    // The wallpaper defaults to on, and quality fields that are not given stay as in a default
    // StreamQuality.
    bool wallpaper = true;
    technician::StreamQuality quality;
    if (auto value = args.take("wallpaper"))
        wallpaper = onOff(*value, "wallpaper");
    if (auto value = args.take("level"))
        quality.level = number<std::uint8_t>(*value, "level");
    auto width = args.take("width");
    auto height = args.take("height");
    // width= and height= must come together: one without the other is a fault.
    if (width.has_value() != height.has_value())
        throw ScriptError("width and height go together");
    if (width)
        quality.resolution = {number<std::int32_t>(*width, "width"), number<std::int32_t>(*height, "height")};
    if (auto value = args.take("minKbps"))
        quality.minKbps = number<std::int32_t>(*value, "minKbps");
    if (auto value = args.take("maxKbps"))
        quality.maxKbps = number<std::int32_t>(*value, "maxKbps");
    if (auto value = args.take("fps"))
        quality.fps = number<std::int32_t>(*value, "fps");
    args.finish(0);
    return sendingEvent([wallpaper, quality](RunContext const&) {
        return technician::streamSettingsChanged(wallpaper, quality);
    });
}

Run featuresDisabledStep(Args& args)
{
    std::vector<technician::DisabledFeature> features;
    // Each positional word is "feature" or "feature:reason". For example, "12:3" gives feature 12
    // with reason 3. With no words, an empty list is sent.
    for (std::size_t i = 0; i < args.count(); ++i) {
        std::string const& item = args.at(i, "");
        auto const colon = item.find(':');
        // substr(0, npos) takes the whole word when there is no colon. An empty feature, as in
        // ":3", fails to parse.
        technician::DisabledFeature feature{.feature = number<std::int16_t>(item.substr(0, colon), "the feature")};
        if (colon != std::string::npos)
            feature.reason = number<std::int16_t>(item.substr(colon + 1), "the reason");
        features.push_back(feature);
    }
    args.finish(args.count());
    return sendingEvent([features](RunContext const&) { return technician::featuresDisabled(features); });
}

Run fileTransferStep(Args& args)
{
    std::string const kind = args.at(0, "the file-transfer event");
    // fileGuid is read before the kind is checked, so every kind needs it.
    std::string const guid = args.required("fileGuid");
    // When source= is absent, the fallback passed in is used. Only uploadstarted and cancelled
    // call this lambda, so with the other kinds a source= is left over and finish() rejects it.
    auto source = [&](std::int16_t fallback) {
        auto value = args.take("source");
        return value ? number<std::int16_t>(*value, "source") : fallback;
    };
    std::function<SessionEvent(RunContext const&)> make;
    if (kind == "uploadstarted") {
        technician::UploadStarted upload{.fileGuid = guid, .fileName = args.required("fileName")};
        if (auto size = args.take("fileSizeKb"))
            upload.fileSizeKb = number<std::int32_t>(*size, "fileSizeKb");
        if (auto automatic = args.take("isAutoDownload"))
            upload.isAutoDownload = onOff(*automatic, "isAutoDownload");
        upload.source = source(1);
        make = [upload](RunContext const&) { return technician::uploadStarted(upload); };
    } else if (kind == "uploadfinished") {
        make = [guid](RunContext const&) { return technician::uploadFinished(guid); };
    } else if (kind == "downloadstarted") {
        make = [guid](RunContext const&) { return technician::downloadStarted(guid); };
    } else if (kind == "cancelled") {
        make = [guid, from = source(1)](RunContext const&) { return technician::transferCancelled(guid, from); };
    } else if (kind == "failed") {
        make = [guid](RunContext const&) { return technician::transferFailed(guid); };
    } else {
        throw ScriptError(fmt::format("unknown file-transfer event '{}'", kind));
    }
    args.finish(1);
    return sendingEvent(std::move(make));
}

// The customer commands by their protocol names; each reads its fields by
// their protocol names.
Run commandStep(Args& args)
{
    std::string const name = args.at(0, "the command name");
    // text() throws when the key is missing, optionalText() may yield nothing, and flag() reads
    // on/off and is false when the key is absent.
    auto text = [&](char const* key) { return args.required(key); };
    auto optionalText = [&](char const* key) { return args.take(key); };
    auto flag = [&](char const* key) {
        auto value = args.take(key);
        return value ? onOff(*value, key) : false;
    };
    MakeFrame make;
    // Commands without fields map straight to their frame builders, which are called when the step
    // runs.
    static std::map<std::string, Frame (*)()> const fieldless = {
        {"StartSystemInfoPolling", technician::startSystemInfoPolling},
        {"StopSystemInfoPolling", technician::stopSystemInfoPolling},
        {"UserCredentialRequest", technician::userCredentialRequest},
        {"StartRemoteView", technician::startRemoteView},
        {"EndRemoteView", technician::endRemoteView},
        {"StartRemoteControl", technician::startRemoteControl},
        {"EndRemoteControl", technician::endRemoteControl},
        {"InjectH7MV4Credentials", technician::injectH7MV4Credentials},
        {"LoginRequest", technician::loginRequest},
    };
    if (auto found = fieldless.find(name); found != fieldless.end()) {
        make = [build = found->second](RunContext const&) { return build(); };
    } else if (name == "ServiceModeRequest") {
        // Init-captures are evaluated while parsing, so a missing or malformed field fails the
        // script at load time, not when the step runs.
        make = [user = text("userName"), password = text("password"),
                flow = optionalText("elevationFlowId")](RunContext const&) {
            return technician::serviceModeRequest(user, password, flow);
        };
    } else if (name == "UnattendedInstallRequest") {
        // "{website}" in downloadUrl is replaced when the step runs, through the RunContext's
        // backend.
        make = [url = text("downloadUrl"), extra = optionalText("additionalCmdArgs")](RunContext const& context) {
            return technician::unattendedInstallRequest(expand(url, context), extra);
        };
    } else if (name == "SetClipboardText") {
        make = [value = text("text"), force = flag("forcePaste")](RunContext const&) {
            return technician::setClipboardText(value, force);
        };
    } else if (name == "CheckH7MV4StoredCredentials") {
        make = [value = text("text")](RunContext const&) { return technician::checkH7MV4StoredCredentials(value); };
    } else if (name == "SetBlankScreen") {
        make = [enable = flag("enable")](RunContext const&) { return technician::setBlankScreen(enable); };
    } else if (name == "RemoteControlPermissionRequest") {
        make = [agent = optionalText("agentName")](RunContext const&) {
            return technician::remoteControlPermissionRequest(agent);
        };
    } else if (name == "ToggleWallpaper") {
        make = [enable = flag("enable")](RunContext const&) { return technician::toggleWallpaper(enable); };
    } else if (name == "SelectScreenCapturer") {
        make = [value = flag("value")](RunContext const&) { return technician::selectScreenCapturer(value); };
    } else if (name == "RequestVoip") {
        make = [call = text("callId"), agent = optionalText("agentName")](RunContext const&) {
            return technician::requestVoip(call, agent);
        };
    } else if (name == "CancelVoip") {
        make = [call = text("callId")](RunContext const&) { return technician::cancelVoip(call); };
    } else if (name == "SetCursor") {
        make = [transparency = number<float>(text("transparency"), "transparency")](RunContext const&) {
            return technician::setCursor(transparency);
        };
    } else if (name == "EnableEndUserInput") {
        make = [enable = flag("enable")](RunContext const&) { return technician::enableEndUserInput(enable); };
    } else if (name == "ChangeActiveDesktopSession") {
        make = [id = number<std::uint64_t>(text("sessionId"), "sessionId")](RunContext const&) {
            return technician::changeActiveDesktopSession(id);
        };
    } else if (name == "SetAutoLogin") {
        make = [enable = flag("enable")](RunContext const&) { return technician::setAutoLogin(enable); };
    } else {
        throw ScriptError(fmt::format("unknown customer command '{}'", name));
    }
    // Only the command name is positional; every field is named.
    args.finish(1);
    return sending(std::move(make));
}

Run browseStep(Args& args)
{
    std::string const kind = args.at(0, "folder, file, filemanager or permission");
    MakeFrame make;
    // folder, file and filemanager take a path as the second word. permission takes none and
    // resets the count to 1.
    std::size_t used = 2;
    if (kind == "permission") {
        make = [](RunContext const&) { return technician::fileBrowserPermissionRequest(); };
        used = 1;
    } else if (kind == "folder") {
        make = [path = args.at(1, "the path")](RunContext const&) { return technician::sendFolderContent(path); };
    } else if (kind == "file") {
        make = [path = args.at(1, "the path")](RunContext const&) { return technician::sendFile(path); };
    } else if (kind == "filemanager") {
        make = [path = args.at(1, "the path")](RunContext const&) { return technician::requestFileManager(path); };
    } else {
        throw ScriptError(fmt::format("unknown file-browser command '{}'", kind));
    }
    args.finish(used);
    return sending(std::move(make));
}

// Returns nullptr for a verb it does not know, before touching args, so parseStep can offer the
// same words to transportStep.
Run sessionEventStep(std::string const& verb, Args& args)
{
    std::function<SessionEvent(RunContext const&)> make;
    std::size_t used = 0;
    if (verb == "pickedup") {
        make = [name = args.optionalAt(0)](RunContext const&) { return technician::pickedUp(name); };
        // The technician's name is optional, so the count is 1 when a word was given. A second
        // word is then rejected by finish().
        used = args.count() > 0 ? 1 : 0;
    } else if (verb == "hold") {
        make = [](RunContext const&) { return technician::putOnTechnicalHold(); };
    } else if (verb == "returned") {
        make = [](RunContext const&) { return technician::returnedFromTechnicalHold(); };
    } else if (verb == "ended") {
        static std::map<std::string, technician::EndReason> const reasons = {
            {"customer", technician::EndReason::CustomerEnded},
            {"technician", technician::EndReason::TechnicianEnded},
            {"timeout", technician::EndReason::HoldTimedOut},
        };
        auto const reason = reasons.find(args.at(0, "customer, technician or timeout"));
        if (reason == reasons.end())
            throw ScriptError(fmt::format("unknown end reason '{}'", args.at(0, "")));
        make = [reason = reason->second](RunContext const&) { return technician::ended(reason); };
        used = 1;
    } else if (verb == "chat") {
        auto sender = args.take("sender");
        auto source = args.take("source");
        // sender= is optional, and source= defaults to 0 when absent.
        make = [message = args.at(0, "the message"), sender,
                from = source ? number<std::int16_t>(*source, "source") : std::int16_t{0}](RunContext const&) {
            return technician::chatMessage(message, sender, from);
        };
        used = 1;
    } else if (verb == "transferred") {
        make = [name = args.at(0, "the technician's name")](RunContext const&) {
            return technician::transferred(name);
        };
        used = 1;
    } else if (verb == "recording") {
        std::string const what = args.at(0, "started or stopped");
        if (what != "started" && what != "stopped")
            throw ScriptError(fmt::format("'{}' is neither started nor stopped", what));
        make = [started = what == "started"](RunContext const&) {
            return started ? technician::recordingStarted() : technician::recordingStopped();
        };
        used = 1;
    } else if (verb == "clipboardsync") {
        make = [enabled = onOff(args.at(0, "on or off"), "clipboardsync")](RunContext const&) {
            return technician::clipboardSyncToggled(enabled);
        };
        used = 1;
    } else if (verb == "enduserinput") {
        make = [enabled = onOff(args.at(0, "on or off"), "enduserinput")](RunContext const&) {
            return technician::endUserInputToggled(enabled);
        };
        used = 1;
    } else if (verb == "event") {
        // The event number must fit uint8_t, 0 to 255.
        make = [type = number<std::uint8_t>(args.at(0, "the event number"), "the event number")](RunContext const&) {
            return technician::otherEvent(type);
        };
        used = 1;
    } else {
        return nullptr;
    }
    args.finish(used);
    return sendingEvent(std::move(make));
}

Run transportStep(std::string const& verb, Args& args)
{
    if (verb == "send") {
        std::string hex;
        // The hex digits may be split over several words: "send 0a0b 0c" sends the bytes 0a 0b 0c.
        // An odd digit count is rejected.
        for (std::size_t i = 0; i < args.count(); ++i)
            hex += args.at(i, "");
        if (!common::util::isValidHex(hex) || hex.size() % 2 != 0)
            throw ScriptError("send needs whole bytes in hexadecimal");
        auto const bytes = common::util::hexToBytes(hex);
        args.finish(args.count());
        return sending([frame = Frame(bytes.begin(), bytes.end())](RunContext const&) { return frame; });
    }
    if (verb == "sendtext") {
        std::string const text = args.at(0, "the text");
        args.finish(1);
        return [text](RunContext& context) {
            if (!waitForConnection(context))
                return false;
            // A false result leaves failure empty, so run prints the generic failure text.
            return context.backend.sendText(text);
        };
    }
    if (verb == "close") {
        // Without a code, 1000 is used, the WebSocket normal-closure code.
        int const code = args.count() > 0 ? number<int>(args.at(0, ""), "the close code") : 1000;
        args.finish(args.count() > 0 ? 1 : 0);
        return [code](RunContext& context) {
            if (!waitForConnection(context))
                return false;
            return context.backend.close(code);
        };
    }
    if (verb == "drop") {
        args.finish(0);
        return [](RunContext& context) {
            if (!waitForConnection(context))
                return false;
            return context.backend.drop();
        };
    }
    return nullptr;
}

// Verbs are tried in this order. sessionEventStep and transportStep come last and return nullptr
// for verbs they do not handle, and a verb neither takes is a fault.
Run parseStep(std::string const& verb, Args& args)
{
    if (verb == "expect")
        return expectStep(args);
    if (verb == "wait") {
        auto const time = duration(args.at(0, "the time"));
        args.finish(1);
        // wait sleeps whether or not a session is connected.
        return [time](RunContext&) {
            std::this_thread::sleep_for(time);
            return true;
        };
    }
    if (verb == "join")
        return joinStep(args);
    if (verb == "heartbeats")
        return heartbeatsStep(args);
    if (verb == "settings")
        return settingsStep(args);
    if (verb == "chatecho") {
        const bool echo = onOff(args.at(0, "on or off"), "chatecho");
        args.finish(1);
        return [echo](RunContext& context) {
            context.backend.setChatEcho(echo);
            return true;
        };
    }
    if (verb == "remoteaccess")
        return remoteAccessStep(args);
    if (verb == "stream")
        return streamStep(args);
    if (verb == "featuresdisabled")
        return featuresDisabledStep(args);
    if (verb == "filetransfer")
        return fileTransferStep(args);
    if (verb == "command")
        return commandStep(args);
    if (verb == "browse")
        return browseStep(args);
    if (verb == "viewer")
        return viewerStep(args);
    if (verb == "media") {
        std::string const text = args.at(0, "the signalling text");
        args.finish(1);
        return sending([text](RunContext const&) { return technician::mediaMessage(text); });
    }
    if (verb == "reboot") {
        auto const mode = number<std::int32_t>(args.at(0, "the reboot mode"), "the reboot mode");
        args.finish(1);
        return sending([mode](RunContext const&) { return technician::rebootRequest(mode); });
    }
    if (verb == "website") {
        // The address is sent as written, and browser= is optional.
        std::string const url = args.at(0, "the address");
        auto const browser = args.take("browser");
        args.finish(1);
        return sending([url, browser](RunContext const&) { return technician::openWebsite(url, browser); });
    }
    if (auto run = sessionEventStep(verb, args))
        return run;
    if (auto run = transportStep(verb, args))
        return run;
    throw ScriptError(fmt::format("unknown step '{}'", verb));
}

} // namespace

struct Scenario::Step {
    // The line number in the script file, used in progress and failure reports.
    int line = 0;
    // The raw line text, echoed when the step runs.
    std::string text;
    Run run;
    bool setsAnswers = false; // how joins, heartbeats or chat lines are answered; talks to no one
};

Scenario::Scenario() = default;
Scenario::Scenario(Scenario&&) noexcept = default;
Scenario& Scenario::operator=(Scenario&&) noexcept = default;
Scenario::~Scenario() = default;

// Line numbers count every line, blank and comment lines included, so errors point at the file's
// own lines. The first fault ends parsing with "line N: ..." and no partial scenario is returned.
std::optional<Scenario> Scenario::parse(std::string_view text, std::string& error)
{
    Scenario scenario;
    int number = 0;
    while (!text.empty()) {
        ++number;
        auto const end = text.find('\n');
        std::string_view const line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        try {
            auto args = words(line);
            if (!args)
                continue;
            std::string const verb = args->shift();
            auto step = std::make_shared<Step>();
            step->line = number;
            step->text = std::string(line);
            step->run = parseStep(verb, *args);
            // These three verbs only change how the backend answers, and run uses this flag to
            // hold back the prepared callback while they run.
            step->setsAnswers = verb == "join" || verb == "heartbeats" || verb == "chatecho";
            scenario.steps_.push_back(std::move(step));
        } catch (ScriptError const& fault) {
            error = fmt::format("line {}: {}", number, fault.what());
            return std::nullopt;
        }
    }
    return scenario;
}

std::optional<Scenario> Scenario::load(std::string const& path, std::string& error)
{
    std::ifstream file(path);
    if (!file) {
        error = fmt::format("cannot read {}", path);
        return std::nullopt;
    }
    std::stringstream text;
    text << file.rdbuf();
    auto scenario = parse(text.str(), error);
    if (!scenario)
        error = path + ": " + error;
    return scenario;
}

std::size_t Scenario::size() const
{
    return steps_.size();
}

bool Scenario::run(SessionBackend& backend, std::function<void(std::string const&)> const& report,
                   std::chrono::milliseconds expectTimeout, std::function<void()> const& prepared) const
{
    bool saidPrepared = false;
    // std::exchange makes the callback fire at most once. That happens before the first step that
    // is not setsAnswers, on a failure, or at the end. For "join accept", "heartbeats answer",
    // "expect Hello", it fires after the two policy steps and just before expect.
    auto const sayPrepared = [&] {
        if (!std::exchange(saidPrepared, true) && prepared)
            prepared();
    };
    RunContext context{backend, report, expectTimeout};
    for (auto const& step : steps_) {
        if (!step->setsAnswers)
            sayPrepared();
        // Each step is echoed with its line number right-aligned to three places, for example "
        // 4: expect Hello".
        context.say(fmt::format("{:>3}: {}", step->line, step->text));
        if (!step->run(context)) {
            context.say(fmt::format("line {} failed: {}",
                                    step->line, context.failure.empty() ? "the step did not succeed" : context.failure));
            // A failure also fires prepared, so a caller waiting for it is released even when a
            // policy step fails.
            sayPrepared();
            return false;
        }
    }
    sayPrepared();
    return true;
}

} // namespace backend
