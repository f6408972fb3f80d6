// The JSON objects of the technician's events, as the frame trailer carries them.

#include "rc/trailer/event_json.h"

#include <map>
#include <optional>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "support/console_messages.h"

namespace rc {
namespace {

using namespace rc::test;
using Status = MessageObjectSerializedStatus;

// Answers the queries it is told to with a shortcut and notes every query.
class RecordingShortcuts final : public IKeyboardShortcuts {
public:
    // Answers keyed by the name of the query method; a name with no entry answers nullptr.
    std::map<std::string, Shortcut> answers; // by query name
    // Every query in call order, as "name(arguments)".
    std::vector<std::string> queries;

    // Each lookup override records its call and answers from the map, so the tests see both which
    // lookup ran and with what values.
    Shortcut const* nativeKeyHookKeyEvent(std::uint32_t action, std::uint32_t key, std::uint32_t character,
                                          std::uint32_t modifier) override
    {
        return query("nativeKeyHookKeyEvent", fmt(action, key, character, modifier));
    }
    Shortcut const* keyboardEvent(std::uint32_t key, bool pressDown) override
    {
        return query("keyboardEvent", fmt(key, pressDown));
    }
    Shortcut const* characterEvent(std::string const& text) override { return query("characterEvent", text); }
    Shortcut const* ctrlAltDelEvent() override { return query("ctrlAltDelEvent", ""); }
    Shortcut const* pasteEvent() override { return query("pasteEvent", ""); }
    // Editing and dump do nothing and report success; only the lookups are recorded.
    bool addShortcut(std::vector<std::uint32_t> const&, std::uint32_t, std::string const&) override { return true; }
    bool addShortcut(std::string const&, std::string const&) override { return true; }
    bool removeShortcut(std::vector<std::uint32_t> const&, std::uint32_t) override { return true; }
    bool removeShortcut(std::string const&) override { return true; }
    void dump() override {}

private:
    // Joins the values with commas through std::to_string; a bool becomes 1 or 0, e.g. fmt(65u,
    // true) gives "65,1".
    template <class... Values>
    static std::string fmt(Values... values)
    {
        std::string text;
        ((text += (text.empty() ? "" : ",") + std::to_string(values)), ...);
        return text;
    }
    // The pointer points into answers and stays valid while that entry is left alone; an
    // unanswered name gives nullptr, meaning no shortcut matched.
    Shortcut const* query(std::string const& name, std::string const& arguments)
    {
        queries.push_back(name + "(" + arguments + ")");
        auto it = answers.find(name);
        return it == answers.end() ? nullptr : &it->second;
    }
};

// A message or none, the two settings handed to messageObjectToJson, and what it must report: the
// status, the serialized array and the matcher calls in order.
struct Case {
    const char* name;
    std::optional<ConsoleMessage> message; // none: no message at all
    bool filterMouseMoves;
    bool maskKeys;
    Status status;
    std::string json;                // the objects as the trailer's array
    std::vector<std::string> queries; // what the shortcut matcher was asked
};

// Passed by address to activeMonitors, so it is kept at namespace scope for the whole run.
std::vector<std::uint32_t> const twoMonitors = {1, 7};
// The only answer in the parameterised test; the special keystroke 0 is the only case that asks
// for it.
IKeyboardShortcuts::Shortcut const ctrlAltDel{"Ctrl+Alt+Del", "Secure attention"};

// Of note: an 8-bit 255 is written as 4294967295 while select-monitor 0xFFFFFFFF is written as -1;
// masking empties characters and zeroes text keys and printable native characters but leaves key
// 64 and carriage return 13 alone; virtual key type 0 is queried with pressDown 1 and type 1 with
// 0; keystroke 2 asks no matcher.
std::vector<Case> const cases = {
    {"NoMessage", std::nullopt, true, true, Status::NoMessage, "[]", {}},
    {"PongHasNoEvent", emptyPayload(ConsoleToApplet::Payload_Pong), true, true, Status::NoEventObject, "[]", {}},
    {"DrawRectangleHasNoEvent", emptyPayload(ConsoleToApplet::Payload_KinloProtocol_RemoteControl_RemoteCommands_DrawRectangle),
     true, true, Status::NoEventObject, "[]", {}},
    {"MouseMoveFiltered", mouse(0, 0.5f, -0.25f), true, true, Status::MouseMoveFiltered, "[]", {}},
    {"MouseMoveKeptWithoutFilter", mouse(0, 0.5f, -0.25f), false, true, Status::Serialized,
     R"([{"name":"MouseEvent","type":0,"position":{"x":5E-1,"y":-2.5E-1},"delta":0}])", {}},
    {"MouseButtonPassesTheFilter", mouse(1, -1.0f, 1.0f, 0), true, true, Status::Serialized,
     R"([{"name":"MouseEvent","type":1,"position":{"x":-1E0,"y":1E0},"delta":0}])", {}},
    {"MouseWheelTypeAndNegativeDelta", mouse(10, 0.0f, 0.0f, -120), true, true, Status::Serialized,
     R"([{"name":"MouseEvent","type":10,"position":{"x":0E0,"y":0E0},"delta":-120}])", {}},
    {"EightBitMinusOneIsWrittenAsU32", mouse(255, 0.0f, 0.0f), true, true, Status::Serialized,
     R"([{"name":"MouseEvent","type":4294967295,"position":{"x":0E0,"y":0E0},"delta":0}])", {}},
    {"CharacterMasked", character("é"), true, true, Status::Serialized,
     R"([{"name":"CharacterEvent","utf8char":""}])", {"characterEvent(é)"}},
    {"CharacterUnmasked", character("é"), true, false, Status::Serialized,
     R"([{"name":"CharacterEvent","utf8char":"é"}])", {"characterEvent(é)"}},
    {"TextKeyMasked", virtualKey(0, 65), true, true, Status::Serialized,
     R"([{"name":"VirtualKeyEvent","type":0,"key":0}])", {"keyboardEvent(65,1)"}},
    {"TextKeyUnmasked", virtualKey(1, 65), true, false, Status::Serialized,
     R"([{"name":"VirtualKeyEvent","type":1,"key":65}])", {"keyboardEvent(65,0)"}},
    {"ControlKeyStaysUnderMasking", virtualKey(0, 64), true, true, Status::Serialized,
     R"([{"name":"VirtualKeyEvent","type":0,"key":64}])", {"keyboardEvent(64,1)"}},
    {"NegativeKeyIsSignExtended", virtualKey(0, -1), true, true, Status::Serialized,
     R"([{"name":"VirtualKeyEvent","type":0,"key":4294967295}])", {"keyboardEvent(4294967295,1)"}},
    {"SelectMonitorIdIsSigned", selectMonitor(0xFFFFFFFF), true, true, Status::Serialized,
     R"([{"name":"SelectMonitor","id":-1}])", {}},
    {"CtrlAltDelAddsTheShortcut", specialKeystroke(0), true, true, Status::Serialized,
     R"([{"name":"SendSpecialKeystroke","keystroke":0},)"
     R"({"name":"Shortcut","keys":"Ctrl+Alt+Del","description":"Secure attention"}])",
     {"ctrlAltDelEvent()"}},
    {"OtherKeystrokeAsksNoMatcher", specialKeystroke(2), true, true, Status::Serialized,
     R"([{"name":"SendSpecialKeystroke","keystroke":2}])", {}},
    {"AndroidKeyBytesAreSignExtended", androidKey(255, 3), true, true, Status::Serialized,
     R"([{"name":"AndroidNavigationKeyEvent","actionType":4294967295,"androidNavigationKey":3}])", {}},
    {"PrintableNativeCharacterMasked", nativeKey(4, 38, 'a', 2), true, true, Status::Serialized,
     R"([{"name":"NativeKeyHookEvent","action":4,"key":38,"character":0,"modifier":2}])",
     {"nativeKeyHookKeyEvent(4,38,97,2)"}},
    {"ControlNativeCharacterStays", nativeKey(4, 36, '\r', 0), true, true, Status::Serialized,
     R"([{"name":"NativeKeyHookEvent","action":4,"key":36,"character":13,"modifier":0}])",
     {"nativeKeyHookKeyEvent(4,36,13,0)"}},
    {"NativeCharacterUnmasked", nativeKey(4, 38, 'a', 2), true, false, Status::Serialized,
     R"([{"name":"NativeKeyHookEvent","action":4,"key":38,"character":97,"modifier":2}])",
     {"nativeKeyHookKeyEvent(4,38,97,2)"}},
    {"AnnotationIsNeverMasked", annotation("step 3"), true, true, Status::Serialized,
     R"([{"name":"AnnotateNextFrame","annotation":"step 3"}])", {}},
    {"ActiveMonitors", activeMonitors(&twoMonitors), true, true, Status::Serialized,
     R"([{"name":"SetActiveMonitors","monitorIds":[1,7]}])", {}},
    {"ActiveMonitorsWithoutList", activeMonitors(nullptr), true, true, Status::Serialized,
     R"([{"name":"SetActiveMonitors","monitorIds":[]}])", {}},
};

// Lets gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(Case const& test, std::ostream* out)
{
    *out << test.name;
}

class MessageObjectToJson : public ::testing::TestWithParam<Case> {};

TEST_P(MessageObjectToJson, ByKindAndSettings)
{
    Case const& test = GetParam();
    RecordingShortcuts shortcuts;
    // With only Ctrl+Alt+Del answered, every other query in the table gets nullptr and adds no
    // Shortcut object.
    shortcuts.answers["ctrlAltDelEvent"] = ctrlAltDel;
    // With no message, nullptr is passed below and this buffer stays empty.
    protocol::ByteBuffer const bytes = test.message ? test.message->bytes() : protocol::ByteBuffer();
    // Status starts as Unset, and no case expects Unset, so a case passes only if the call itself
    // writes the expected status.
    auto status = Status::Unset;

    auto const objects = messageObjectToJson(test.message ? read(bytes) : nullptr, &shortcuts, test.filterMouseMoves,
                                             test.maskKeys, status);

    EXPECT_EQ(status, test.status);
    EXPECT_EQ(boost::json::serialize(objects), test.json);
    EXPECT_EQ(shortcuts.queries, test.queries);
}

INSTANTIATE_TEST_SUITE_P(Trailer, MessageObjectToJson, ::testing::ValuesIn(cases),
                         [](auto const& info) { return std::string(info.param.name); });

// With both lookups answered, each Shortcut object comes right after its event, even for a masked
// character, and key 1 stays as it is under masking; with a null matcher only the event is written
// and the status is still Serialized.
TEST(MessageObjectToJsonShortcuts, EveryMatchedShortcutFollowsItsEventAndNoMatcherMeansNone)
{
    RecordingShortcuts shortcuts;
    shortcuts.answers["characterEvent"] = {"Cmd+Q", "Quit"};
    shortcuts.answers["keyboardEvent"] = {"F1", "Help"};
    auto status = Status::Unset;

    auto const typed = character("q").bytes();
    EXPECT_EQ(boost::json::serialize(messageObjectToJson(read(typed), &shortcuts, true, true, status)),
              R"([{"name":"CharacterEvent","utf8char":""},{"name":"Shortcut","keys":"Cmd+Q","description":"Quit"}])");
    auto const key = virtualKey(0, 1).bytes();
    EXPECT_EQ(boost::json::serialize(messageObjectToJson(read(key), &shortcuts, true, true, status)),
              R"([{"name":"VirtualKeyEvent","type":0,"key":1},{"name":"Shortcut","keys":"F1","description":"Help"}])");
    EXPECT_EQ(boost::json::serialize(messageObjectToJson(read(key), nullptr, true, true, status)),
              R"([{"name":"VirtualKeyEvent","type":0,"key":1}])");
    EXPECT_EQ(status, Status::Serialized);
}

TEST(KeyboardShortcutToJson, NullGivesAnEmptyObject)
{
    // A null shortcut gives an empty object rather than an error.
    EXPECT_EQ(boost::json::serialize(keyboardShortcutToJson(nullptr)), "{}");
}

// True means the key passes masking unchanged; each masked range is listed by its two ends
// together with the keys just outside, so moving any bound by one fails a row here.
TEST(AllowedKeyEvenIfFiltered, TextKeysAreMaskedAndTheKeysAroundThemAreNot)
{
    // Each range of text keys with the keys just outside it.
    std::vector<std::pair<int, bool>> const keys = {
        {-1, true},   {0, true},    {22, true},   {23, false},  {34, false},  {35, true},  {38, true},
        {39, false},  {42, false},  {43, true},   {44, false},  {55, false},  {56, true}, {59, true},
        {60, false},  {63, false},  {64, true},   {65, false},  {79, false},  {80, true},  {81, false},
        {91, false},  {92, true},   {93, true},   {94, false},  {96, false},  {97, true},  {108, true},
        {109, false}, {110, false}, {111, true},  {32767, true},
    };
    for (auto const& [key, allowed] : keys) {
        // Values outside every listed range, such as -1 and 32767, are cast into the enum too and
        // must be allowed.
        EXPECT_EQ(allowedKeyEvenIfFiltered(static_cast<KeyboardEvents::VirtualKey>(key)), allowed) << "key " << key;
    }
}

} // namespace
} // namespace rc
