// The layered parameters: which layer answers, where writes and removals go,
// how layers are added, checked and shown.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "service-runtime/params/command_line_params.h"
#include "service-runtime/params/json_params.h"
#include "service-runtime/params/params.h"
#include "fixtures/temp_dir.h"
#include "logcapture/log_capture.h"
#include "map_layer.h"

using namespace common;
using Level = IParams::AccessLevel;

// Priorities 6, 5, 2 and 0 make layer 6 the first one asked, and each key below is placed so that
// a single lookup rule decides its result.
TEST(Params, ReadTakesTheFirstNonEmptyValueAndNullHidesEverythingBelow)
{
    Params params;
    params.addLayer(MapLayer::make(Level::ReadOnly, {{"Top", "six"}, {"Hidden", "(null)"}, {"Caps", "(NULL)"}}), 6,
                    false);
    params.addLayer(MapLayer::make(Level::ReadOnly, {{"Empty", ""}, {"Top", "five"}, {"NullBelow", ""}}), 5, false);
    params.addLayer(MapLayer::make(Level::ReadWrite, {{"Empty", "two"}, {"Hidden", "two"}, {"Caps", "two"},
                                                      {"NullBelow", "(null)"}}),
                    2, false);
    params.addLayer(MapLayer::make(Level::ReadOnly, {{"NullBelow", "zero"}, {"Hidden", "zero"}}), 0, false);

    struct Case {
        const char* key;
        const char* expected;
        bool has;
    };
    // Tracing two cases: for Hidden, layer 6 holds "(null)", so the lookup stops there and the
    // values "two" and "zero" further down are never seen. For NullBelow, layer 5 holds an empty
    // value, so the key passes to layer 2, whose marker then hides the "zero" at layer 0.
    const Case cases[] = {
        {"Top", "six", true},         // the highest layer wins
        {"Empty", "two", true},       // an empty value passes the key on
        {"Hidden", "", false},        // "(null)" hides lower layers and the default
        {"Caps", "(NULL)", true},     // only the exact marker counts
        {"NullBelow", "", false},     // the marker works from any layer
        {"Absent", "default", false}, // no layer: the default
    };
    for (auto const& c : cases) {
        EXPECT_EQ(params.getValue(c.key, "default"), c.expected) << c.key;
        EXPECT_EQ(params.hasValue(c.key), c.has) << c.key;
    }
    // A hidden key gives typed reads no value, just as an absent key does.
    EXPECT_EQ(params.tryGetValueAs<int>("Absent"), std::nullopt);
    EXPECT_EQ(params.tryGetValueAs<int>("Hidden"), std::nullopt);
    // getKeys gathers key names from every layer, hidden or empty ones included, in sorted order;
    // "Absent" is in no layer and so is not listed.
    EXPECT_EQ(params.getKeys(), (std::set<std::string>{"Caps", "Empty", "Hidden", "NullBelow", "Top"}));
}

// The last layer is made with a third argument of true, and the warning expected below shows that
// its write fails while the other ReadWrite layer accepts it.
TEST(Params, WritesGoToEveryReadWriteLayerAndReportRefusals)
{
    fixtures::LogCapture log;
    auto readOnly = MapLayer::make(Level::ReadOnly);
    auto removable = MapLayer::make(Level::ReadRemove);
    auto writable = MapLayer::make(Level::ReadWrite);
    auto refusing = MapLayer::make(Level::ReadWrite, {}, true);
    // Raw pointers are taken before ownership moves into params, so the layers can still be
    // inspected afterwards; params owns them until the end of the test.
    auto* ro = readOnly.get();
    auto* rr = removable.get();
    auto* rw = writable.get();
    Params params;
    params.addLayer(std::move(readOnly), 6, false);
    params.addLayer(std::move(removable), 4, false);
    params.addLayer(std::move(writable), 2, false);
    params.addLayer(std::move(refusing), 1, false);

    // The result is still true although the layer at priority 1 refused: one ReadWrite layer
    // taking the value is enough, and the refusal shows up only as a single warning.
    EXPECT_TRUE(params.setValue("Key", "value", false));
    EXPECT_EQ(rw->values().at("Key"), "value");
    EXPECT_FALSE(ro->hasValue("Key"));
    EXPECT_FALSE(rr->hasValue("Key"));
    EXPECT_EQ(log.count("Params", "warning", "SetValue failed. Key: Key"), 1u);

    // With only ReadOnly and ReadRemove layers there is no target for a write, so setValue returns
    // false and logs at debug level; an empty stack also returns false.
    Params onlyReadOnly;
    onlyReadOnly.addLayer(MapLayer::make(Level::ReadOnly), 1, false);
    onlyReadOnly.addLayer(MapLayer::make(Level::ReadRemove), 2, false);
    EXPECT_FALSE(onlyReadOnly.setValue("Key", "value", false));
    EXPECT_EQ(log.count("Params", "debug", "No Writable layer found, could not set value: Key: value"), 1u);

    Params empty;
    EXPECT_FALSE(empty.setValue("Key", "value", false));
}

// The file layer starts with no file in the fresh temporary directory, so it holds none of the
// keys removed below.
TEST(Params, RemovalsGoToEveryLayerThatIsNotReadOnly)
{
    fixtures::LogCapture log;
    fixtures::TempDir dir;
    auto readOnly = MapLayer::make(Level::ReadOnly, {{"Locked", "ro"}});
    auto removable = MapLayer::make(Level::ReadRemove, {{"Both", "rr"}, {"Locked", "rr"}, {"CommandOnly", "rr"}});
    auto writable = MapLayer::make(Level::ReadWrite, {{"Both", "rw"}, {"Locked", "rw"}});
    auto* rr = removable.get();
    auto* rw = writable.get();
    Params params;
    params.addLayer(std::move(readOnly), 6, false);
    params.addLayer(std::move(removable), 4, false);
    params.addLayer(std::move(writable), 2, false);
    params.addLayer(std::make_unique<JsonFileParams>(dir / "params.json", Level::ReadWrite), 1, false);

    EXPECT_FALSE(params.removeValue("Both")) << "the file layer does not hold the key";
    // Both map layers have been cleared despite the false result, so false here means that some
    // layer failed, not that the key is still present.
    EXPECT_FALSE(params.hasValue("Both"));

    // The ReadRemove and ReadWrite layers drop Locked, but the ReadOnly layer at 6 is left
    // untouched, so "ro" still answers and the read-only warning is logged once.
    EXPECT_FALSE(params.removeValue("Locked"));
    EXPECT_FALSE(rr->hasValue("Locked"));
    EXPECT_FALSE(rw->hasValue("Locked"));
    EXPECT_EQ(params.getValue("Locked", ""), "ro");
    EXPECT_EQ(
        log.count("Params", "warning",
                  "Key 'Locked' still have a value after remove, the key is probably present in a read-only layer"),
        1u);

    // Without the file layer's refusal a removal succeeds.
    Params simple;
    simple.addLayer(MapLayer::make(Level::ReadRemove, {{"A", "1"}}), 4, false);
    simple.addLayer(MapLayer::make(Level::ReadWrite, {{"A", "2"}}), 2, false);
    EXPECT_TRUE(simple.removeValue("A"));
    // A key that no layer holds also counts as removed, so true means that no layer failed.
    EXPECT_TRUE(simple.removeValue("NeverThere"));
    EXPECT_FALSE(simple.hasValue("A"));
}

TEST(Params, AddingALayerAtAnOccupiedPriorityNeedsReplace)
{
    fixtures::LogCapture log;
    int firstDestroyed = 0;
    int secondDestroyed = 0;
    Params params;
    // The last argument points at a counter that the expectations below show being raised when the
    // layer is destroyed, which reveals which layer params discarded.
    params.addLayer(MapLayer::make(Level::ReadOnly, {{"K", "first"}}, false, &firstDestroyed), 3, false);
    params.addLayer(MapLayer::make(Level::ReadOnly, {{"K", "second"}}, false, &secondDestroyed), 3, false);
    // The second layer asked for the same priority 3 without replace, so it was dropped and
    // destroyed, and the first layer keeps answering.
    EXPECT_EQ(params.getValue("K", ""), "first");
    EXPECT_EQ(secondDestroyed, 1);
    EXPECT_EQ(log.count("Params", "warning", "New layer not added, as a layer already exists with priority 3"), 1u);

    // With replace set, the new layer takes over priority 3 and the old one is destroyed.
    params.addLayer(MapLayer::make(Level::ReadOnly, {{"K", "third"}}), 3, true);
    EXPECT_EQ(params.getValue("K", ""), "third");
    EXPECT_EQ(firstDestroyed, 1);
}

TEST(Params, TextFormListsLayersFromTheTopWithSecretsMasked)
{
    Params params;
    EXPECT_EQ(params.toString(), "");
    params.addLayer(MapLayer::make(Level::ReadOnly, {{"HostId", "abc"}}), 1, false);
    params.addLayer(MapLayer::make(Level::ReadRemove, {{"Salt", "s3cr3t"}, {"PinCode", "123456"}, {"A", "x"}}), 4,
                    false);
    // Layers print from the highest priority down, each under a header with its priority, with
    // keys in sorted order and the values of secret names such as Salt and PinCode shown as $$$.
    EXPECT_EQ(params.toString(), "Param layer Id: 4\n"
                                 "A: x\n"
                                 "PinCode: $$$\n"
                                 "Salt: $$$\n"
                                 "Param layer Id: 1\n"
                                 "HostId: abc\n");
}

TEST(Params, ConsistencyCheckReportsLayersThatDisagree)
{
    fixtures::LogCapture log;
    Params params;
    params.addLayer(MapLayer::make(Level::ReadOnly, {{"Same", "x"}, {"Differs", "top"}, {"Salt", "a"}}), 4, false);
    params.addLayer(MapLayer::make(Level::ReadOnly, {{"Same", "x"}, {"Differs", "bottom"}, {"Salt", "b"}}), 0, false);
    params.addLayer(MapLayer::make(Level::ReadOnly, {{"Only", "y"}}), 2, false);

    // checkConsistency(key) returns true only when layers hold different values: a single holder,
    // equal values or no holder all give false.
    EXPECT_FALSE(params.checkConsistency("Same"));
    EXPECT_FALSE(params.checkConsistency("Only"));
    EXPECT_FALSE(params.checkConsistency("Absent"));
    EXPECT_TRUE(params.checkConsistency("Differs"));
    // The report lists the layers from the lowest priority up.
    EXPECT_EQ(
        log.count("Params", "warning", "Inconsistency found for parameter Differs: layer 0: bottom, layer 4: top"), 1u);
    // Without a key every key is checked; Salt differs between layers 0 and 4, and both of its
    // values are masked, which the search of the whole log for the raw value "b" confirms.
    EXPECT_TRUE(params.checkConsistency());
    EXPECT_EQ(log.count("Params", "warning", "Inconsistency found for parameter Salt: layer 0: $$$, layer 4: $$$"), 1u);
    EXPECT_EQ(loggedText(log).find("layer 0: b,"), std::string::npos);
}

TEST(Params, PersistArgumentsCopiesCommandLineValuesIntoTheWritableLayers)
{
    fixtures::TempDir dir;
    Params params;
    params.addLayer(std::make_unique<CommandLineParams>(
                        std::vector<std::string>{"app", "-CompanyId", "c-1", "-LogLevel", "1"}, Level::ReadRemove),
                    4, false);
    auto file = std::make_unique<JsonFileParams>(dir / "params.json", Level::ReadWrite);
    params.addLayer(std::move(file), 2, false);

    // Only CompanyId reaches the file: "Missing" has no command-line value, and LogLevel is given
    // on the command line but is not named.
    params.persistArguments({"CompanyId", "Missing"});

    // A fresh reader of the same path shows what was actually written to disk.
    JsonFileParams reread(dir / "params.json", Level::ReadOnly);
    EXPECT_EQ(reread.getKeys(), std::set<std::string>{"CompanyId"});
    EXPECT_EQ(reread.getValue("CompanyId", ""), "c-1");
}

TEST(Params, AccessLevelOfTheStackIsAnAssertion)
{
    fixtures::LogCapture log;
    Params params;
    // The stack has no single access level of its own, so the call answers ReadWrite and logs an
    // assertion error.
    EXPECT_EQ(params.accessLevel(), Level::ReadWrite);
    EXPECT_EQ(log.count("assert", "error", "Access level on params is not applicable"), 1u);
}

TEST(Params, LockHoldsOtherThreadsOffAndReenters)
{
    Params params;
    params.addLayer(MapLayer::make(Level::ReadWrite), 2, false);
    params.lock();
    // The lock is re-entrant for its owner, which can take it twice and still write, while another
    // thread must wait for both unlocks.
    params.lock(); // the same thread may re-enter
    std::atomic<bool> written{false};
    std::thread writer([&] {
        params.setValue("K", "v", false);
        written = true;
    });
    EXPECT_TRUE(params.setValue("Own", "v", false));
    // The pause lets the writer reach setValue; written still being false shows that it is waiting
    // on the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(written);
    params.unlock();
    params.unlock();
    // The writer can only finish after the second unlock, so after join its write is visible.
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(params.getValue("K", ""), "v");
}
