/*
 * Round-trips console-to-applet messages through the data channel's text form and checks both what
 * readConsoleMessage returns and what it records. It also reads back the applet-to-console texts
 * the library writes: monitor layouts, ping and call quality. Each case builds its value and root
 * in a fresh FlatBufferBuilder, turns them into text with toDataChannelText, and reads the text
 * with a RecordingMetrics. That collector must stay empty for good texts and hold exactly one
 * console-origin error for bad ones. Applet-side texts are decoded by appletMessage into storage
 * the caller owns. readLayout then copies them into plain structs that gtest can compare and
 * print.
 */
#include "protocol/data_channel.h"

#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "logcapture/log_capture.h"
#include "test_messages.h"

namespace protocol::test {
namespace {

using ConsoleToApplet::Message;

// Wraps an already built union value in a console message root and returns its text. The value
// must come from the same builder, because the root stores only its offset.
std::string consoleText(Builder& builder, ConsoleToApplet::Payload type, Value value)
{
    return toDataChannelText(consoleMessage(builder, type, value));
}

// One row of the round-trip test: the union member type, a function that builds its value, and
// assertions run on the message read back from the text.
struct ContentCase {
    ConsoleToApplet::Payload type;
    std::function<Value(Builder&)> value;
    std::function<void(Message const&)> check;
};

ContentCase withoutFields(ConsoleToApplet::Payload type)
{
    // Row for a member whose fields are not checked. The value is an empty table, and the check
    // only asks that the content pointer reads back non-null.
    return {type, emptyTable, [](Message const& message) { EXPECT_NE(message.content(), nullptr); }};
}

TEST(DataChannel, EveryConsoleContentReadsBackFromItsText)
{
    // One row per console-to-applet member, in enum order. SelectMonitor uses 0xfffffffe, which is
    // above the signed 32-bit range, and requestedMonitorIds must return it as one unsigned id.
    // The counts after the loop fail when the schema gains a member without a row here.
    std::vector<ContentCase> cases = {
        withoutFields(ConsoleToApplet::Payload_FirstConsoleCommand),
        withoutFields(ConsoleToApplet::Payload_SecondConsoleCommand),
        {ConsoleToApplet::Payload_KinloProtocol_RemoteControl_MouseEvents_MouseEvent,
         [](Builder& builder) {
             // The point is finished before the mouse event table starts, because the builder
             // cannot nest tables. -0.5 and 1.0 are exact in binary, so the float comparisons
             // below can use EXPECT_EQ.
             auto const position = MouseEvents::CreatePoint(builder, -0.5f, 1.0f);
             return MouseEvents::CreateMouseEvent(builder, 10, position, -120).Union();
         },
         [](Message const& message) {
             // content_as_ returns the table only when content_type matches, so each accessor like
             // this one depends on the content_type check made in the loop.
             auto const* mouse = message.content_as_KinloProtocol_RemoteControl_MouseEvents_MouseEvent();
             EXPECT_EQ(mouse->type(), 10);
             EXPECT_EQ(mouse->position()->x(), -0.5f);
             EXPECT_EQ(mouse->position()->y(), 1.0f);
             EXPECT_EQ(mouse->delta(), -120);
         }},
        {ConsoleToApplet::Payload_KinloProtocol_RemoteControl_KeyboardEvents_CharacterEvent,
         [](Builder& builder) { return KeyboardEvents::CreateCharacterEventDirect(builder, "\xc3\xa9").Union(); },
         [](Message const& message) {
             // textOrEmpty turns the string field into comparable text; the two escaped bytes must
             // come back unchanged.
             EXPECT_EQ(textOrEmpty(message.content_as_KinloProtocol_RemoteControl_KeyboardEvents_CharacterEvent()
                                       ->utf8char()),
                       "\xc3\xa9");
         }},
        {ConsoleToApplet::Payload_KinloProtocol_RemoteControl_KeyboardEvents_VirtualKeyEvent,
         [](Builder& builder) {
             // A negative value cast into the key enum is stored and read back as the same number,
             // which the check below confirms with -300.
             return KeyboardEvents::CreateVirtualKeyEvent(builder, 1, KeyboardEvents::VirtualKey(-300)).Union();
         },
         [](Message const& message) {
             auto const* key = message.content_as_KinloProtocol_RemoteControl_KeyboardEvents_VirtualKeyEvent();
             EXPECT_EQ(key->type(), 1);
             EXPECT_EQ(key->key(), -300);
         }},
        {ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteCommands_SelectMonitor,
         [](Builder& builder) { return RemoteCommands::CreateSelectMonitor(builder, 0xfffffffe).Union(); },
         [](Message const& message) { EXPECT_EQ(requestedMonitorIds(message), std::vector<std::uint32_t>{0xfffffffe}); }},
        withoutFields(ConsoleToApplet::Payload_Pong),
        {ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteCommands_SendSpecialKeystroke,
         [](Builder& builder) { return RemoteCommands::CreateSendSpecialKeystroke(builder, 4).Union(); },
         [](Message const& message) {
             EXPECT_EQ(message.content_as_KinloProtocol_RemoteControl_RemoteCommands_SendSpecialKeystroke()
                           ->keystroke(),
                       4);
         }},
        {ConsoleToApplet::Payload_KinloProtocol_RemoteControl_AndroidNavigationKeyEvents_AndroidNavigationKeyEvent,
         [](Builder& builder) {
             // Action type 1 and key 2 differ, so swapping the two fields would fail the checks
             // below.
             return KinloProtocol::RemoteControl::AndroidNavigationKeyEvents::CreateAndroidNavigationKeyEvent(builder, 1,
                                                                                                              2)
                 .Union();
         },
         [](Message const& message) {
             auto const* key =
                 message
                     .content_as_KinloProtocol_RemoteControl_AndroidNavigationKeyEvents_AndroidNavigationKeyEvent();
             EXPECT_EQ(key->actionType(), 1);
             EXPECT_EQ(key->androidNavigationKey(), 2);
         }},
        {ConsoleToApplet::Payload_KinloProtocol_RemoteControl_KeyboardEvents_NativeKeyHookEvent,
         [](Builder& builder) {
             // Each of the four fields gets a different value, and the modifier has only its top
             // bit set. A swapped field, or one stored narrower than 32 bits, fails one of the
             // checks below.
             return KeyboardEvents::CreateNativeKeyHookEvent(builder, 1, 0x41, 0x61, 0x80000000u).Union();
         },
         [](Message const& message) {
             auto const* hook = message.content_as_KinloProtocol_RemoteControl_KeyboardEvents_NativeKeyHookEvent();
             EXPECT_EQ(hook->action(), 1u);
             EXPECT_EQ(hook->key(), 0x41u);
             EXPECT_EQ(hook->character(), 0x61u);
             EXPECT_EQ(hook->modifier(), 0x80000000u);
         }},
        {ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteCommands_DrawRectangle,
         [](Builder& builder) { return RemoteCommands::CreateDrawRectangle(builder, 1, 2, 3, 4, 5, 6, 7).Union(); },
         [](Message const& message) {
             // Only the first and seventh of the seven values are checked; the five between are
             // written as 2 through 6.
             auto const* draw = message.content_as_KinloProtocol_RemoteControl_RemoteCommands_DrawRectangle();
             EXPECT_EQ(draw->firstValue(), 1);
             EXPECT_EQ(draw->seventhValue(), 7);
         }},
        {ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteCommands_AnnotateNextFrame,
         [](Builder& builder) { return RemoteCommands::CreateAnnotateNextFrameDirect(builder, R"({"a":1})").Union(); },
         [](Message const& message) {
             // The annotation text is carried as an opaque string and must come back byte for
             // byte.
             EXPECT_EQ(textOrEmpty(message.content_as_KinloProtocol_RemoteControl_RemoteCommands_AnnotateNextFrame()
                                       ->annotation()),
                       R"({"a":1})");
         }},
        {ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteAudio_SetCaptureState,
         [](Builder& builder) { return RemoteAudio::CreateSetCaptureState(builder, true).Union(); },
         [](Message const& message) {
             EXPECT_TRUE(message.content_as_KinloProtocol_RemoteControl_RemoteAudio_SetCaptureState()->enable());
         }},
        {ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteAudio_SetCaptureVolume,
         [](Builder& builder) { return RemoteAudio::CreateSetCaptureVolume(builder, 80).Union(); },
         [](Message const& message) {
             EXPECT_EQ(message.content_as_KinloProtocol_RemoteControl_RemoteAudio_SetCaptureVolume()->volume(), 80);
         }},
        {ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteAudio_SetRemoteSpeakerMute,
         [](Builder& builder) { return RemoteAudio::CreateSetRemoteSpeakerMute(builder, true).Union(); },
         [](Message const& message) {
             EXPECT_TRUE(message.content_as_KinloProtocol_RemoteControl_RemoteAudio_SetRemoteSpeakerMute()->mute());
         }},
        {ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteCommands_SetActiveMonitors,
         [](Builder& builder) {
             // The ids are given out of order. requestedMonitorIds must keep the written order {3,
             // 1} and must not sort them.
             std::vector<std::uint32_t> ids = {3, 1};
             return RemoteCommands::CreateSetActiveMonitorsDirect(builder, &ids).Union();
         },
         [](Message const& message) { EXPECT_EQ(requestedMonitorIds(message), (std::vector<std::uint32_t>{3, 1})); }},
        withoutFields(ConsoleToApplet::Payload_ThirdConsoleCommand),
    };
    // Records each row's member type, so the counts after the loop can tell whether every member
    // has exactly one row.
    std::set<int> covered;
    for (auto const& c : cases) {
        // One assertion body serves every row, so each failure also prints the numeric member
        // type.
        SCOPED_TRACE(testing::Message() << "content " << static_cast<int>(c.type));
        covered.insert(c.type);
        // A fresh builder per row keeps the buffers of different rows apart.
        auto builder = makeBuilder();
        // c.value runs before consoleText writes the root, because call arguments are evaluated
        // first. The builder needs child tables finished before their parent.
        auto const text = consoleText(builder, c.type, c.value(builder));
        RecordingMetrics metrics;
        // Decodes the text, verifies the buffer and reports a rejected text into metrics. An empty
        // optional means the text was dropped.
        auto const read = readConsoleMessage(text, metrics);
        if (!read) {
            // The continue keeps the loop from calling read->message() on an empty optional.
            ADD_FAILURE() << "the text was not read";
            continue;
        }
        // A text that reads back must leave no error record behind.
        EXPECT_TRUE(metrics.errorRecords.empty());
        EXPECT_EQ(read->message().content_type(), c.type);
        c.check(read->message());
    }
    // Payload_MAX is the highest member: 17, ThirdConsoleCommand, per the names test. The set must
    // therefore hold exactly that many distinct types. A row that repeats a type, or a new schema
    // member without a row, makes the counts differ.
    EXPECT_EQ(covered.size(), static_cast<std::size_t>(ConsoleToApplet::Payload_MAX));
    // The smallest recorded type must be 1, which keeps NONE out of the rows.
    EXPECT_EQ(*covered.begin(), 1);
}

TEST(DataChannel, AbsentOptionalFieldsReadAsEmpty)
{
    // Builds each given member as an empty table, so every optional field is absent, and reads it
    // back through readConsoleMessage.
    auto read = [](ConsoleToApplet::Payload type) {
        auto builder = makeBuilder();
        auto const text = consoleText(builder, type, emptyTable(builder));
        RecordingMetrics metrics;
        auto message = readConsoleMessage(text, metrics);
        EXPECT_TRUE(message.has_value());
        return message;
    };
    auto const selection = read(ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteCommands_SelectMonitor);
    // A SelectMonitor without its id field reads as the scalar default. That gives one id, 0,
    // rather than an empty list.
    EXPECT_EQ(requestedMonitorIds(selection->message()), std::vector<std::uint32_t>{0});
    auto const active = read(ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteCommands_SetActiveMonitors);
    // SetActiveMonitors without its id vector gives an empty list.
    EXPECT_EQ(requestedMonitorIds(active->message()), std::vector<std::uint32_t>{});
    auto const character = read(ConsoleToApplet::Payload_KinloProtocol_RemoteControl_KeyboardEvents_CharacterEvent);
    // An absent string reads back as empty text through textOrEmpty.
    EXPECT_EQ(textOrEmpty(character->message().content_as_KinloProtocol_RemoteControl_KeyboardEvents_CharacterEvent()
                              ->utf8char()),
              "");
    auto const keystroke =
        read(ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteCommands_SendSpecialKeystroke);
    // An absent keystroke reads back as 0.
    EXPECT_EQ(
        keystroke->message().content_as_KinloProtocol_RemoteControl_RemoteCommands_SendSpecialKeystroke()->keystroke(),
        0);
    auto const pong = read(ConsoleToApplet::Payload_Pong);
    // A member that requests no monitor, such as Pong, gives an empty list from
    // requestedMonitorIds.
    EXPECT_EQ(requestedMonitorIds(pong->message()), std::vector<std::uint32_t>{});
}

TEST(DataChannel, TextsThatAreNotMessagesAreCountedAndDropped)
{
    // A well-formed text whose content type is 18, one above ThirdConsoleCommand, so only the
    // union type check can reject it.
    auto validType18 = [] {
        auto builder = makeBuilder();
        return consoleText(builder, ConsoleToApplet::Payload(18), emptyTable(builder));
    }();
    // Each row pairs a trace name with a text. The texts cover input that is not base64, an empty
    // text, decoded bytes that do not form a message, and the out-of-range content type.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"not base64", "this is not base64!"},
        {"a line break inside", "BAAAAA\nAAAA"},
        {"only padding", "===="},
        {"empty", ""},
        {"three bytes", "AAAA"},
        {"garbage bytes", "/////////////w=="},
        {"content type 18", validType18},
    };
    for (auto const& [name, text] : cases) {
        SCOPED_TRACE(name);
        fixtures::LogCapture log;
        RecordingMetrics metrics;
        std::optional<ConsoleMessage> read;
        // Any text, however malformed, must give an empty optional rather than throw.
        EXPECT_NO_THROW(read = readConsoleMessage(text, metrics));
        EXPECT_FALSE(read.has_value());
        // Every dropped text must leave exactly one health-invalid-message error record with
        // origin console, and no plain record.
        EXPECT_EQ(invalidMessageOrigin(metrics), "console");
    }
}

TEST(DataChannel, PaddedAndUnpaddedTextsAreRead)
{
    auto builder = makeBuilder();
    auto const text = consoleText(builder, ConsoleToApplet::Payload_Pong, emptyTable(builder));
    // The ASSERT makes sure the text carries padding, so the unpadded variant below really differs
    // from it.
    ASSERT_EQ(text.back(), '=');
    RecordingMetrics metrics;
    EXPECT_TRUE(readConsoleMessage(text, metrics).has_value());
    // The substring up to the first '=' strips all padding characters.
    EXPECT_TRUE(readConsoleMessage(text.substr(0, text.find('=')), metrics).has_value());
    // metrics is shared by both reads, so an empty error list means neither read was counted as
    // invalid.
    EXPECT_TRUE(metrics.errorRecords.empty());
}

// What the console reads from one of the process's texts.
AppletToConsole::Message const* appletMessage(std::string const& text, ByteBuffer& storage)
{
    // Gives up with null when the text does not decode.
    auto bytes = fromDataChannelText(text);
    if (!bytes) {
        return nullptr;
    }
    // The bytes are moved into the caller's storage because the returned pointer points into them.
    // Each call replaces storage, so a pointer from an earlier call must not be used after the
    // next call.
    storage = std::move(*bytes);
    // verifiedRoot gives null when the bytes do not verify as an applet-to-console message.
    return verifiedRoot<AppletToConsole::Message>(storage);
}

// Plain copy of one monitor as read from a MonitorInfo message. The defaulted == and the stream
// operator let gtest compare and print whole vectors of them.
struct ReadMonitor {
    std::int32_t id;
    std::string name;
    std::int32_t left, top, right, bottom;
    bool isActive;

    friend bool operator==(ReadMonitor const&, ReadMonitor const&) = default;
    friend std::ostream& operator<<(std::ostream& out, ReadMonitor const& m)
    {
        // Prints, for example, 1 'Right' (1920, 0, 3840, 1080) active. The word active appears
        // only when isActive is set.
        return out << m.id << " '" << m.name << "' (" << m.left << ", " << m.top << ", " << m.right << ", "
                   << m.bottom << ")" << (m.isActive ? " active" : "");
    }
};

// Everything a MonitorInfo carries: the listed monitors in written order, the separate
// all-monitors entry when one is present, and the primary and active ids.
struct ReadLayout {
    std::vector<ReadMonitor> monitors;
    std::optional<ReadMonitor> allMonitors;
    std::int32_t primaryMonitorId;
    std::int32_t activeMonitorId;
};

// Yields nullopt when the text does not decode or verify, or when its payload is not MonitorInfo.
std::optional<ReadLayout> readLayout(std::string const& text)
{
    ByteBuffer storage;
    auto const* message = appletMessage(text, storage);
    if (message == nullptr) {
        return std::nullopt;
    }
    // payload_as_ gives null unless the payload type is MonitorInfo.
    auto const* info = message->payload_as_KinloProtocol_RemoteControl_RemoteEvents_MonitorInfo();
    if (info == nullptr) {
        return std::nullopt;
    }
    // The rect pointer is dereferenced without a check, so every monitor read here must carry a
    // rect.
    auto toRead = [](std::int32_t id, flatbuffers::String const* name, RemoteEvents::Rect const* rect, bool active) {
        return ReadMonitor{id,          std::string(textOrEmpty(name)), rect->left(), rect->top(), rect->right(),
                           rect->bottom(), active};
    };
    ReadLayout layout{{}, std::nullopt, info->primaryMonitorId(), info->activeMonitorId()};
    // monitors() is dereferenced without a check. The empty-layout test shows the vector is
    // written even when there are no entries.
    for (auto const* monitor : *info->monitors()) {
        layout.monitors.push_back(toRead(monitor->id(), monitor->name(), monitor->rect(), monitor->isActive()));
    }
    if (auto const* all = info->allMonitors()) {
        // The all-monitors entry is read with no name, so in these tests its name reads back as
        // empty text, whatever the list entry with the same id is called.
        layout.allMonitors = toRead(all->id(), nullptr, all->rect(), all->isActive());
    }
    return layout;
}

MonitorLayoutEntry display(std::uint32_t id, std::string name, std::int32_t left, bool primary, bool active)
{
    // A 1920x1080 display whose top is 0 and whose right edge is left + 1920; for example, left
    // 1920 gives the rect (1920, 0, 3840, 1080). The eighth field stays false, which allMonitors
    // sets to true.
    return {id, std::move(name), left, 0, left + 1920, 1080, primary, false, active};
}

MonitorLayoutEntry allMonitors(std::uint32_t id, std::int32_t right, bool active)
{
    // The entry that spans the displays: left and top 0, the given right edge, and the eighth
    // field true. Its name is passed as ignored, while the tests expect the list to show All
    // monitors instead.
    return {id, "ignored", 0, 0, right, 1080, false, true, active};
}

TEST(DataChannel, MonitorLayoutOfOneDisplay)
{
    std::vector<MonitorLayoutEntry> entries = {display(0, "Built-in", 0, true, true)};
    auto const layout = readLayout(monitorLayoutText(entries));
    ASSERT_TRUE(layout);
    // One display that is both primary and active gives both ids 0 and no separate all-monitors
    // entry.
    EXPECT_EQ(layout->monitors, (std::vector<ReadMonitor>{{0, "Built-in", 0, 0, 1920, 1080, true}}));
    EXPECT_FALSE(layout->allMonitors);
    EXPECT_EQ(layout->primaryMonitorId, 0);
    EXPECT_EQ(layout->activeMonitorId, 0);
}

TEST(DataChannel, MonitorLayoutOfTwoDisplaysNamesTheAllMonitorsView)
{
    std::vector<MonitorLayoutEntry> entries = {display(0, "Left", 0, false, false), display(1, "Right", 1920, true, false),
                                               allMonitors(2, 3840, true)};
    auto const layout = readLayout(monitorLayoutText(entries));
    ASSERT_TRUE(layout);
    // The all-monitors entry also appears in the list, after the displays as given, with All
    // monitors in place of the name passed in.
    EXPECT_EQ(layout->monitors, (std::vector<ReadMonitor>{{0, "Left", 0, 0, 1920, 1080, false},
                                                          {1, "Right", 1920, 0, 3840, 1080, false},
                                                          {2, "All monitors", 0, 0, 3840, 1080, true}}));
    // The separate all-monitors copy has the same id, rect and active flag as its list entry, but
    // an empty name.
    EXPECT_EQ(layout->allMonitors, (ReadMonitor{2, "", 0, 0, 3840, 1080, true}));
    // Only Right is primary and only the all-monitors entry is active, which gives ids 1 and 2.
    EXPECT_EQ(layout->primaryMonitorId, 1);
    EXPECT_EQ(layout->activeMonitorId, 2);
}

TEST(DataChannel, MonitorLayoutOfThreeDisplaysKeepsTheListOrder)
{
    // The all-monitors entry comes first. A and B are both primary; B and C are both active.
    std::vector<MonitorLayoutEntry> entries = {allMonitors(3, 5760, false), display(0, "A", 0, true, false),
                                               display(1, "B", 1920, true, true), display(2, "C", 3840, false, true)};
    auto const layout = readLayout(monitorLayoutText(entries));
    ASSERT_TRUE(layout);
    // The list keeps the given order rather than moving the all-monitors entry to the end.
    EXPECT_EQ(layout->monitors, (std::vector<ReadMonitor>{{3, "All monitors", 0, 0, 5760, 1080, false},
                                                          {0, "A", 0, 0, 1920, 1080, false},
                                                          {1, "B", 1920, 0, 3840, 1080, true},
                                                          {2, "C", 3840, 0, 5760, 1080, true}}));
    EXPECT_EQ(layout->allMonitors, (ReadMonitor{3, "", 0, 0, 5760, 1080, false}));
    // The last primary entry, the first active one.
    EXPECT_EQ(layout->primaryMonitorId, 1);
    EXPECT_EQ(layout->activeMonitorId, 1);
}

TEST(DataChannel, MonitorLayoutWithoutActiveOrPrimaryDisplayWritesMinusOne)
{
    std::vector<MonitorLayoutEntry> entries = {display(5, "Only", 0, false, false)};
    auto const layout = readLayout(monitorLayoutText(entries));
    ASSERT_TRUE(layout);
    // The only display has neither flag set, so both ids are written as -1.
    EXPECT_EQ(layout->activeMonitorId, -1);
    EXPECT_EQ(layout->primaryMonitorId, -1);

    // An empty entry list still yields a MonitorInfo, with an empty monitor list.
    auto const empty = readLayout(monitorLayoutText({}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->monitors.empty());
    EXPECT_EQ(empty->activeMonitorId, -1);
}

TEST(DataChannel, PingAndCallQuality)
{
    ByteBuffer storage;
    auto const* ping = appletMessage(pingText(), storage);
    ASSERT_NE(ping, nullptr);
    EXPECT_EQ(ping->payload_type(), AppletToConsole::Payload_Ping);
    // payload_as_Ping is non-null only when the payload type is Ping, so this also checks that a
    // value table was written.
    EXPECT_NE(ping->payload_as_Ping(), nullptr);

    // Reusing storage replaces the ping's bytes, so ping must not be read after this call.
    auto const* good = appletMessage(callQualityText(3), storage);
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(good->payload_type(), AppletToConsole::Payload_CallQuality);
    EXPECT_EQ(good->payload_as_CallQuality()->quality(), 3);

    // Quality 0 is the default and left out: as small as a ping.
    auto const none = callQualityText(0);
    EXPECT_EQ(none.size(), pingText().size());
    auto const* unknown = appletMessage(none, storage);
    ASSERT_NE(unknown, nullptr);
    // Without the field, the payload type is still CallQuality and quality reads back as 0.
    EXPECT_EQ(unknown->payload_as_CallQuality()->quality(), 0);
}

} // namespace
} // namespace protocol::test
