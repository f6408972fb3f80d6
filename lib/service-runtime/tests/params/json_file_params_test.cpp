// JSON parameter files on disk.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "service-runtime/params/json_params.h"
#include "service-runtime/params/params.h"
#include "fixtures/temp_dir.h"
#include "logcapture/log_capture.h"
#include "map_layer.h"

using namespace common;
using Level = IParams::AccessLevel;

namespace {

// Gives each test a temporary folder and a log capture; file() names a path inside that folder and
// defaults to params.json.
class JsonFileParamsTest : public ::testing::Test {
protected:
    std::filesystem::path file(std::string const& name = "params.json") const { return dir / name; }

    // Masks with 07777 to keep only the permission bits, so the result can be compared with 0600.
    static mode_t modeOf(std::filesystem::path const& path)
    {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    }
    // The inode number tells a file that was replaced from one rewritten in place.
    static ino_t inodeOf(std::filesystem::path const& path)
    {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        return status.st_ino;
    }

    fixtures::LogCapture log;
    fixtures::TempDir dir;
};

} // namespace

TEST_F(JsonFileParamsTest, ValuesOfEveryJsonTypeReadAsText)
{
    // One member of each JSON kind, written by hand, so the reader alone decides how each value
    // turns into text.
    fixtures::writeFile(file(), R"({"A": "x", "B": 5, "C": true, "D": null, "E": {"x": 1, "y": [true]},
                                    "F": 3.14159265, "G": 1e20, "H": -7, "I": [1, "a"], "J": 0.1, "K": false})");
    const JsonFileParams layer(file(), Level::ReadOnly);
    // Strings come back unquoted and null as empty text. Numbers use six significant digits, so
    // 3.14159265 becomes 3.14159 and 1e20 becomes 1e+20. Objects and arrays come back as pretty
    // JSON with four-space indents.
    const std::pair<const char*, const char*> expected[] = {
        {"A", "x"},
        {"B", "5"},
        {"C", "true"},
        {"D", ""},
        {"E", "{\n    \"x\": 1,\n    \"y\": [\n        true\n    ]\n}"},
        {"F", "3.14159"},
        {"G", "1e+20"},
        {"H", "-7"},
        {"I", "[\n    1,\n    \"a\"\n]"},
        {"J", "0.1"},
        {"K", "false"},
    };
    for (auto const& [key, text] : expected) {
        EXPECT_TRUE(layer.hasValue(key)) << key;
        EXPECT_EQ(layer.getValue(key, "default"), text) << key;
    }
    EXPECT_EQ(layer.getValue("Absent", "default"), "default");
    // Only the eleven top-level members are keys; nothing inside nested values is listed.
    EXPECT_EQ(layer.getKeys().size(), std::size(expected));
    EXPECT_FALSE(layer.loadFailed());
    EXPECT_EQ(layer.accessLevel(), Level::ReadOnly);
    // A read-only layer logs once, at debug level, that it opened the file read-only.
    EXPECT_EQ(log.count("JsonFileParams", "debug", "Opening input file in read-only mode: " + file().string()), 1u);
}

TEST_F(JsonFileParamsTest, FirstWriteCreatesAPrivatePrettyFile)
{
    JsonFileParams layer(file(), Level::ReadWrite);
    // A missing file is not a load failure: the layer starts empty and logs that at info level.
    EXPECT_TRUE(layer.getKeys().empty());
    EXPECT_EQ(log.count("JsonFileParams", "info", "The input file does not exist. Filename: " + file().string()), 1u);

    // Each successful setValue saves at once. Members keep their insertion order, "1" is written
    // as a bare number, and the path and the salt stay strings.
    EXPECT_TRUE(layer.setValue("WorkFolder", "/opt/app", false));
    EXPECT_TRUE(layer.setValue("ApplicationType", "1", false));
    EXPECT_TRUE(layer.setValue("Salt", "Ab3dEf6hIj9kLm2n", false));
    EXPECT_EQ(fixtures::readFile(file()), "{\n"
                                          "    \"WorkFolder\": \"/opt/app\",\n"
                                          "    \"ApplicationType\": 1,\n"
                                          "    \"Salt\": \"Ab3dEf6hIj9kLm2n\"\n"
                                          "}");
    // The saved file is readable and writable by its owner only, and no temporary file is left
    // beside it.
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_FALSE(std::filesystem::exists(file("params.json.tmp")));

    // A replaced member keeps its place, a removed one closes the gap.
    EXPECT_TRUE(layer.setValue("WorkFolder", "/srv", false));
    EXPECT_TRUE(layer.removeValue("ApplicationType"));
    EXPECT_EQ(fixtures::readFile(file()), "{\n    \"WorkFolder\": \"/srv\",\n    \"Salt\": \"Ab3dEf6hIj9kLm2n\"\n}");
    EXPECT_TRUE(layer.removeValue("WorkFolder"));
    EXPECT_TRUE(layer.removeValue("Salt"));
    // Removing every member leaves a bare {} rather than deleting the file.
    EXPECT_EQ(fixtures::readFile(file()), "{}");

    // The secret never reached the log.
    EXPECT_EQ(loggedText(log).find("Ab3dEf6hIj9kLm2n"), std::string::npos);
    // The Salt value appears in the debug line as $$$.
    EXPECT_EQ(log.count("JsonFileParams", "debug", "Value added successfully: Salt, $$$"), 1u);
}

TEST_F(JsonFileParamsTest, EveryWriteReplacesTheFileAtomicallyAndPrivately)
{
    // The old file is world-readable, and a stale .tmp with even wider permissions lies beside it;
    // the save must not take either mode over.
    fixtures::writeFile(file(), R"({"A": "old"})");
    ::chmod(file().c_str(), 0644);
    fixtures::writeFile(file("params.json.tmp"), "left behind by a failed save");
    ::chmod(file("params.json.tmp").c_str(), 0666);
    const auto before = inodeOf(file());
    JsonFileParams layer(file(), Level::ReadWrite);
    EXPECT_TRUE(layer.setValue("A", "new", false));
    EXPECT_NE(inodeOf(file()), before) << "a new file took the old one's place";
    // The new file is 0600 even though the file it replaced was 0644 and the stale temp was 0666.
    EXPECT_EQ(modeOf(file()), 0600u);
    // The stale temp file is gone once the save completes.
    EXPECT_FALSE(std::filesystem::exists(file("params.json.tmp")));
    EXPECT_EQ(JsonFileParams(file(), Level::ReadOnly).getValue("A", ""), "new");
}

TEST_F(JsonFileParamsTest, WrittenTextsReadBackUnchanged)
{
    struct Case {
        const char* key;
        const char* text;
        const char* inFile; // the member's value as written
    };
    // Text is stored as a JSON number only where rereading gives the same text back: plain
    // integers within signed 64 bits, short decimals, and 1e+20, which is written in full and
    // reads back as 1e+20. Leading zeros, a plus sign, -0, trailing zeros, 1e5, long fractions,
    // values beyond signed 64 bits, inf, nan and blanks stay strings. DeviceName and Labels stay
    // strings even when their text is numeric.
    const Case cases[] = {
        {"Int", "7", "7"},
        {"Negative", "-42", "-42"},
        {"Smallest", "-9223372036854775808", "-9223372036854775808"},
        {"Largest", "9223372036854775807", "9223372036854775807"},
        {"Half", "0.5", "0.5"},
        {"Exponent", "1e+20", "100000000000000000000.0"},
        {"LeadingZeros", "007", "\"007\""},
        {"Plus", "+7", "\"+7\""},
        {"MinusZero", "-0", "\"-0\""},
        {"TrailingZero", "2.10", "\"2.10\""},
        {"ShortExponent", "1e5", "\"1e5\""},
        {"LongFraction", "3.14159265", "\"3.14159265\""},
        {"Beyond63Bits", "9223372036854775808", "\"9223372036854775808\""},
        {"Beyond64Bits", "18446744073709551616", "\"18446744073709551616\""},
        {"Max64", "18446744073709551615", "\"18446744073709551615\""},
        {"Infinity", "inf", "\"inf\""},
        {"NotANumber", "nan", "\"nan\""},
        {"Blank", " 7", "\" 7\""},
        {"Empty", "", "\"\""},
        {"Text", "tab\there \"quoted\" \xC3\xA9", "\"tab\\there \\\"quoted\\\" \xC3\xA9\""},
        {"DeviceName", "123", "\"123\""},
        {"Labels", "5", "\"5\""},
    };
    // Each value must read back unchanged from memory right after it is set.
    JsonFileParams layer(file(), Level::ReadWrite);
    for (auto const& c : cases) {
        EXPECT_TRUE(layer.setValue(c.key, c.text, false)) << c.key;
        EXPECT_EQ(layer.getValue(c.key, "<none>"), c.text) << c.key;
    }
    const auto content = fixtures::readFile(file());
    const JsonFileParams reread(file(), Level::ReadOnly);
    for (auto const& c : cases) {
        // The search includes what follows each member, a newline after the last case and a comma
        // after every other one, so it also confirms that the members keep their order.
        EXPECT_NE(content.find(std::string("\"") + c.key + "\": " + c.inFile +
                               (c.key == cases[std::size(cases) - 1].key ? "\n" : ",\n")),
                  std::string::npos)
            << c.key << " in " << content;
        // A fresh read-only layer gives the same texts, so each value survives the trip through
        // the file.
        EXPECT_EQ(reread.getValue(c.key, "<none>"), c.text) << c.key;
    }
    EXPECT_FALSE(log.has("JsonFileParams", "error", "setValue failed for"));
}

TEST_F(JsonFileParamsTest, ByteOrderMarkIsDroppedAndNotWrittenBack)
{
    // A UTF-8 byte order mark before the object is skipped on reading, and the next save writes
    // the file without it.
    fixtures::writeFile(file(), "\xEF\xBB\xBF{\"A\": \"x\"}");
    JsonFileParams layer(file(), Level::ReadWrite);
    EXPECT_EQ(layer.getValue("A", ""), "x");
    EXPECT_FALSE(layer.loadFailed());
    EXPECT_TRUE(layer.setValue("B", "y", false));
    EXPECT_EQ(fixtures::readFile(file()), "{\n    \"A\": \"x\",\n    \"B\": \"y\"\n}");
}

TEST_F(JsonFileParamsTest, NonObjectFilesGiveAnEmptyLayerAndAreReplaced)
{
    // An array, a string or a number at the top level parses without a warning and without setting
    // loadFailed, and it gives no keys. The first write replaces it with an object and keeps no
    // .corrupt copy.
    for (const char* content : {"[1, 2]", "\"text\"", "5"}) {
        log.clear();
        fixtures::writeFile(file(), content);
        JsonFileParams layer(file(), Level::ReadWrite);
        EXPECT_FALSE(log.has("JsonFileParams", "warning", "Parse error occurred in file")) << content;
        EXPECT_TRUE(layer.getKeys().empty()) << content;
        EXPECT_FALSE(layer.loadFailed()) << content;
        EXPECT_TRUE(layer.setValue("A", "x", false)) << content;
        EXPECT_EQ(fixtures::readFile(file()), "{\n    \"A\": \"x\"\n}") << content;
        EXPECT_FALSE(std::filesystem::exists(file("params.json.corrupt"))) << content;
    }
}

TEST_F(JsonFileParamsTest, UnreadableFileIsKeptAsideBeforeTheFirstWrite)
{
    enum class Kind { Text, Folder, Fifo };
    struct Case {
        const char* name;
        Kind kind;
        std::string content;
        const char* facility;
        const char* level;
        const char* logged;
    };
    // Every case leaves the layer empty with loadFailed set and the file still in place. The first
    // write then moves the entry, whatever its kind, to params.json.corrupt and writes a new file.
    const Case cases[] = {
        // No writer leaves an empty file: one was cut short, its "Salt" with it.
        {"empty", Kind::Text, "", "JsonFileParams", "warning", "The input file is empty."},
        {"blanks", Kind::Text, "  \n", "JsonFileParams", "warning", "error message: The document is empty."},
        {"trailing text", Kind::Text, "{\"A\": \"x\"} tail", "JsonFileParams", "warning",
         "Parse error occurred in file"},
        {"cut short", Kind::Text, "{\"InstallationId\": \"abc\", \"Salt\": \"s", "JsonFileParams", "warning",
         "Parse error occurred in file"},
        {"not JSON", Kind::Text, "InstallationId=abc", "JsonFileParams", "warning", "Parse error occurred in file"},
        {"nested a million deep", Kind::Text, R"({"A": )" + std::string(1'000'000, '['), "JsonFileParams", "warning",
         "error message: Nested deeper than 128 levels."},
        {"a folder", Kind::Folder, "", "JsonFileParams::getFileContentAsString", "error",
         "Failed to get file's contents"},
        // Opened for reading, it would wait for a writer for ever.
        {"a FIFO", Kind::Fifo, "", "JsonFileParams::getFileContentAsString", "error", "Failed to get file's contents"},
    };
    const auto aside = file("params.json.corrupt");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all clears whatever kind of entry the previous case left behind, a folder
        // included.
        std::filesystem::remove_all(file());
        std::filesystem::remove_all(aside);
        if (c.kind == Kind::Text)
            fixtures::writeFile(file(), c.content);
        else if (c.kind == Kind::Folder)
            std::filesystem::create_directory(file());
        else
            ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);

        JsonFileParams layer(file(), Level::ReadWrite);
        EXPECT_TRUE(layer.getKeys().empty());
        EXPECT_TRUE(layer.loadFailed());
        EXPECT_TRUE(log.has(c.facility, c.level, c.logged));
        EXPECT_TRUE(std::filesystem::exists(file())) << "loading never moves the file";

        // setValue still succeeds after a failed load.
        EXPECT_TRUE(layer.setValue("B", "y", false));
        EXPECT_EQ(fixtures::readFile(file()), "{\n    \"B\": \"y\"\n}");
        if (c.kind == Kind::Text)
            EXPECT_EQ(fixtures::readFile(aside), c.content);
        else if (c.kind == Kind::Folder)
            EXPECT_TRUE(std::filesystem::is_directory(aside));
        else
            EXPECT_TRUE(std::filesystem::is_fifo(aside));
        // The move aside is logged as an error that names the .corrupt path.
        EXPECT_TRUE(log.has("JsonFileParams", "error", "could not be read, kept it aside as " + aside.string()));

        // Kept aside once: later writes just write.
        std::filesystem::remove_all(aside);
        EXPECT_TRUE(layer.setValue("C", "z", false));
        EXPECT_FALSE(std::filesystem::exists(aside));
    }
}

TEST_F(JsonFileParamsTest, OnlyTheFileThatFailedIsKeptAside)
{
    fixtures::writeFile(file(), "{broken");
    // Both layers load the same broken text, and both record the failure.
    JsonFileParams first(file(), Level::ReadWrite);
    JsonFileParams second(file(), Level::ReadWrite);
    EXPECT_TRUE(first.setValue("A", "1", false));
    // The second layer loaded the same broken file, but the file at the path
    // is now the first layer's good one: it must not be moved aside.
    EXPECT_TRUE(second.setValue("B", "2", false));
    EXPECT_EQ(fixtures::readFile(file("params.json.corrupt")), "{broken");
    // The second layer saves its own document over the first layer's file, so only B remains,
    // written as the bare number 2.
    EXPECT_EQ(fixtures::readFile(file()), "{\n    \"B\": 2\n}");
}

TEST_F(JsonFileParamsTest, ReadOnlyLayerKeepsAnUnreadableFileInPlace)
{
    // The file lacks its closing brace.
    fixtures::writeFile(file("mandatory.json"), "{\"InstallationId\": \"abc\"");
    JsonFileParams layer(file("mandatory.json"), Level::ReadOnly);
    EXPECT_TRUE(layer.loadFailed()) << "not a first run: the installation's facts are only unreadable";
    EXPECT_TRUE(layer.getKeys().empty());
    EXPECT_FALSE(layer.setValue("InstallationId", "new", false));
    EXPECT_EQ(fixtures::readFile(file("mandatory.json")), "{\"InstallationId\": \"abc\"");
    // A read-only layer never moves an unreadable file aside.
    EXPECT_FALSE(std::filesystem::exists(file("mandatory.json.corrupt")));
}

TEST_F(JsonFileParamsTest, RefusedChangesLeaveDocumentAndFileAlone)
{
    // The uneven spacing would not survive a save, so the later text comparison shows that nothing
    // was written.
    const std::string original = "{\"A\": \"x\",   \"Ignored\": \"i\", \"Z\": 1}";
    fixtures::writeFile(file(), original);

    JsonFileParams readOnly(file(), Level::ReadOnly);
    EXPECT_FALSE(readOnly.setValue("A", "changed", false));
    EXPECT_FALSE(readOnly.removeValue("A"));
    EXPECT_EQ(readOnly.getValue("A", ""), "x");
    // Each refused change logs one warning from the layer and one assertion.
    EXPECT_EQ(log.count("JsonFileParams", "warning", "JsonParams cannot modify value in read-only mode: A"), 1u);
    EXPECT_EQ(log.count("assert", "error", "JsonParams value can't be modified in read-only mode"), 1u);
    EXPECT_EQ(log.count("JsonFileParams", "warning", "JsonParams cannot remove value in read-only mode: A"), 1u);
    EXPECT_EQ(log.count("assert", "error", "JsonParams value can't be removed in read-only mode"), 1u);

    // A key in the ignore list is dropped on load, with a debug line, and refused on write with an
    // error.
    JsonFileParams withIgnored(file(), Level::ReadWrite, {"Ignored"});
    EXPECT_FALSE(withIgnored.hasValue("Ignored"));
    EXPECT_EQ(log.count("JsonFileParams", "debug", "Ignoring Ignored"), 1u);
    EXPECT_FALSE(withIgnored.setValue("Ignored", "again", false));
    EXPECT_EQ(log.count("JsonFileParams", "error", "Ignored setValue for Ignored"), 1u);
    // Removing an absent key from this layer returns false.
    EXPECT_FALSE(withIgnored.removeValue("Absent"));

    EXPECT_EQ(fixtures::readFile(file()), original);

    // Removing from a ReadRemove layer is allowed.
    JsonFileParams removable(file(), Level::ReadRemove);
    // ReadRemove still refuses setValue.
    EXPECT_FALSE(removable.setValue("A", "changed", false));
    EXPECT_TRUE(removable.removeValue("A"));
    // The removal was saved: a fresh reader no longer sees A.
    EXPECT_FALSE(JsonFileParams(file(), Level::ReadOnly).hasValue("A"));
}

TEST_F(JsonFileParamsTest, InstallationIdChangesAreLogged)
{
    JsonFileParams layer(file("mandatory.json"), Level::ReadWrite);
    EXPECT_TRUE(layer.setValue("InstallationId", "first", false));
    // Setting the same InstallationId a second time logs nothing; only a real change logs the old
    // and new ids with the file path, and removal logs the id that was removed.
    EXPECT_TRUE(layer.setValue("InstallationId", "first", false));
    EXPECT_FALSE(log.has("JsonFileParams", "warning", "Changing InstallationId"));
    EXPECT_TRUE(layer.setValue("InstallationId", "second", false));
    EXPECT_EQ(log.count("JsonFileParams", "warning",
                        "Changing InstallationId from first to second in " + file("mandatory.json").string()),
              1u);
    EXPECT_TRUE(layer.removeValue("InstallationId"));
    EXPECT_EQ(log.count("JsonFileParams", "warning", "Removing InstallationId second in"), 1u);
}

TEST_F(JsonFileParamsTest, FailedSaveIsReportedButTheValueStaysInMemory)
{
    const auto missingFolder = dir / "missing" / "params.json";
    JsonFileParams layer(missingFolder, Level::ReadWrite);
    // The target folder does not exist, so the save fails: setValue returns false but the value
    // stays in memory, and the save routine and the layer each log one error.
    EXPECT_FALSE(layer.setValue("A", "x", false));
    EXPECT_EQ(layer.getValue("A", ""), "x");
    EXPECT_FALSE(std::filesystem::exists(missingFolder));
    EXPECT_EQ(log.count("JsonFileParams::saveJsonDocumentToFile", "error", "Couldn't write " + missingFolder.string()),
              1u);
    EXPECT_EQ(log.count("JsonFileParams", "error", "Cannot save content into file: " + missingFolder.string()), 1u);
}

TEST_F(JsonFileParamsTest, ANumberBeyondADoublesRangeIsHeldAsInfinityAndTheOtherKeysStay)
{
    struct Case {
        const char* name;
        std::string huge;
        std::string low;
    };
    const Case cases[] = {
        // Read by the JSON reader, as infinity.
        {"beyond the largest double", "1.8e308", "-1.8e308"},
        // Refused by the JSON reader as too big before any conversion.
        {"an exponent beyond a double's", "1e310", "-1e310"},
        {"more digits than a double's exponent", "1" + std::string(400, '0'), "-1E+0400"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = file(std::string(c.name) + ".json");
        log.clear();
        // Each file holds a huge value, a low one inside a nested object, a zero with a large
        // exponent, and string members around them, so the test shows that one extreme number
        // spoils neither the load nor its neighbours.
        fixtures::writeFile(path, R"({"First": "a", "Huge": )" + c.huge + R"(, "Nested": {"Low": )" + c.low +
                                        R"(, "Zero": 0e999}, "Last": "z"})");
        JsonFileParams layer(path, Level::ReadWrite);
        EXPECT_FALSE(layer.loadFailed());
        // All three huge forms read as the text inf.
        EXPECT_EQ(layer.getValue("Huge", ""), "inf");
        EXPECT_EQ(layer.getValue("Last", ""), "z");

        EXPECT_TRUE(layer.setValue("New", "1", false));
        EXPECT_TRUE(layer.removeValue("First"));
        // Saving a document that holds an infinity still succeeds.
        EXPECT_FALSE(log.has("JsonFileParams::saveJsonDocumentToFile", "error", "Couldn't write"));
        EXPECT_FALSE(std::filesystem::exists(path.string() + ".corrupt"));
        JsonFileParams const again(path, Level::ReadOnly);
        EXPECT_FALSE(again.loadFailed());
        // First was removed and every other key survived the save.
        EXPECT_EQ(again.getKeys(), (std::set<std::string>{"Huge", "Last", "Nested", "New"}));
        EXPECT_EQ(again.getValue("Huge", ""), "inf");
        // Inside the saved nested object, the low value is written as the string "-inf" and the
        // zero as 0.0.
        EXPECT_EQ(again.getValue("Nested", ""), "{\n    \"Low\": \"-inf\",\n    \"Zero\": 0.0\n}");
        EXPECT_EQ(again.getValue("Last", ""), "z");
    }
    // A written text that reads as infinity stays a text.
    JsonFileParams layer(file(), Level::ReadWrite);
    EXPECT_TRUE(layer.setValue("Written", "inf", false));
    EXPECT_TRUE(layer.setValue("Overflow", "1e999", false));
    // 1e999 overflows a double, so it is kept as a string and reads back as written.
    EXPECT_EQ(JsonFileParams(file(), Level::ReadOnly).getValue("Overflow", ""), "1e999");
}

TEST_F(JsonFileParamsTest, PlainJsonLayerIsReadOnly)
{
    // A bare JsonParams with a logger is read-only and empty, and refused changes log warnings
    // under the logger's name.
    JsonParams layer(ILogger::create("Test"));
    EXPECT_EQ(layer.accessLevel(), Level::ReadOnly);
    EXPECT_FALSE(layer.setValue("A", "x", false));
    EXPECT_FALSE(layer.removeValue("A"));
    EXPECT_TRUE(layer.getKeys().empty());
    EXPECT_EQ(log.count("Test", "warning", "Modifing value 'A' is not supported!"), 1u);
    EXPECT_EQ(log.count("Test", "warning", "Removing value 'A' is not supported!"), 1u);

    // An empty string parses to a null document.
    EXPECT_TRUE(JsonParams::parseJsonFromString("")->IsNull());
    std::string error;
    // On a parse error the message goes to error, and the document returned is an object, not the
    // partly read array.
    const auto broken = JsonParams::parseJsonFromString("[1] x", &error);
    EXPECT_EQ(error, "The document root must not be followed by other values.");
    EXPECT_TRUE(broken->IsObject());
}

TEST_F(JsonFileParamsTest, PersistAllParametersWritesEveryKeyButTheExcluded)
{
    fixtures::writeFile(file("mandatory.json"), R"({"Kept": "from before", "CompanyId": "old"})");
    Params params;
    // Two read-only layers, at priorities 4 and 1, supply five keys between them; SessionId and
    // PinCode are then excluded from the write.
    params.addLayer(MapLayer::make(Level::ReadOnly, {{"CompanyId", "c-1"}, {"SessionId", "9"}, {"Salt", "s"}}), 4,
                    false);
    params.addLayer(MapLayer::make(Level::ReadOnly, {{"WorkFolder", "/opt"}, {"PinCode", "123"}}), 1, false);

    Params::persistAllParametersToFile(params, file("mandatory.json"), {"SessionId", "PinCode"});

    const JsonFileParams written(file("mandatory.json"), Level::ReadOnly);
    // Keys already in the file that no layer supplies are kept, and CompanyId takes the value from
    // the layers over the file's old one.
    EXPECT_EQ(written.getKeys(), (std::set<std::string>{"CompanyId", "Kept", "Salt", "WorkFolder"}));
    EXPECT_EQ(written.getValue("CompanyId", ""), "c-1");
    EXPECT_EQ(written.getValue("Kept", ""), "from before");
    // The persisted file is private to its owner, as single writes are.
    EXPECT_EQ(modeOf(file("mandatory.json")), 0600u);
    EXPECT_EQ(log.count("Params", "debug", "Persisting all parameters to file: " + file("mandatory.json").string()),
              1u);
    EXPECT_FALSE(log.has("Params", "error", "Persisting parameters"));

    // A file that cannot be written is reported by the caller too, once.
    const auto nowhere = dir / "missing" / "mandatory.json";
    Params::persistAllParametersToFile(params, nowhere, {"SessionId", "PinCode"});
    // Writing into a missing folder fails, and the caller logs one error counting the keys not
    // saved: the five keys less the two excluded gives 3.
    EXPECT_EQ(log.count("Params", "error",
                        "Persisting parameters to file " + nowhere.string() + " failed: 3 of them are not saved"),
              1u);
}
