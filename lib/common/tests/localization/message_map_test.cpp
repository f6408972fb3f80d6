/*
 * Tests MessageMap, which loads the compressed store messages.bin from a folder and serves texts
 * by id for a selected language, and tests the writer that produces such stores. A store holds
 * default texts plus language blocks. Loading selects "en" when the store has it, a code is looked
 * up case-insensitively and then by its part before the hyphen, and an empty text in a language
 * falls back to the default. getLocMessage fills ${n} placeholders with its arguments. A malformed
 * or unreadable file keeps the earlier tables and logs an error.
 */
#include "common/localization/message_map.h"

#include <chrono>
#include <cstdint>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/localization/message_store_writer.h"
#include "fixtures/message_store.h"
#include "fixtures/temp_dir.h"
#include "logcapture/log_capture.h"

using common::MessageMap;

namespace {

// Default texts that differ from the English ones, three languages, empty
// texts that fall back, and a default text with invalid UTF-8.
const fixtures::MessageStoreLanguages kCatalogue = {
    {"", {{0, "Hello"}, {1, "${1} of ${0}"}, {2, "Only default"}, {3, "${0} and ${0}"}, {4, "Gr\xc3\xbc\xc3\x9f" "e\xff!"}}},
    {"en", {{0, "Hello!"}, {1, "${1} of ${0}"}, {3, "${0} and ${0}"}}},
    {"de", {{0, "Hallo"}, {1, "${1} von ${0}"}, {2, ""}, {3, "${0} und ${0}"}, {4, "Gr\xc3\xbc\xc3\x9f" "e"}}},
    {"pt-br", {{0, "Ol\xc3\xa1"}}},
};

// The plain table the fixture's store holds.
std::string plainTable(fixtures::MessageStoreLanguages const& languages)
{
    // Encodes the texts as the uncompressed table; value() throws if encoding was refused.
    return common::messageStoreTable(common::MessageStoreTexts::byLanguage(languages)).value();
}

// A store of `plain` whose first four bytes announce `announced` bytes.
std::string storeFile(std::string const& plain, std::uint32_t announced)
{
    // The file starts with four size bytes, which the loop overwrites lowest byte first: for an
    // announced 258 it writes 02, 01, 00, 00.
    auto file = common::compressMessageStoreTable(plain).value();
    for (int i = 0; i < 4; ++i)
        file[i] = static_cast<char>(announced >> (8 * i));
    return file;
}

class MessageMapTest : public ::testing::Test {
protected:
    void install(std::string const& content) { fixtures::writeFile(dir / "messages.bin", content); }

    fixtures::LogCapture log;
    fixtures::TempDir dir;
    // Declared after log and dir, so the capture and the folder already exist when the store is
    // built.
    MessageMap store{dir.path()};
};

} // namespace

TEST_F(MessageMapTest, NothingLoadedAnswersEmpty)
{
    // Before any load, ids answer with an empty string rather than null.
    EXPECT_STREQ(store.getRawMessage(0), L"");
    EXPECT_EQ(store.getLocMessage(0, 2, L"a", L"b"), L"");
    store.loadMessageArray(0); // no file: nothing changes
    EXPECT_STREQ(store.getRawMessage(0), L"");
    // No language blocks exist, so no code can be found.
    EXPECT_FALSE(store.setLanguageByCode(L"en"));
}

TEST_F(MessageMapTest, LoadingSelectsEnglishAndEmptyTextsFallBack)
{
    install(fixtures::messageStore(kCatalogue));
    store.loadMessageArray(0);
    EXPECT_STREQ(store.getRawMessage(0), L"Hello!");
    EXPECT_STREQ(store.getRawMessage(2), L"Only default"); // empty in the English block

    EXPECT_TRUE(store.setLanguageByCode(L"de"));
    EXPECT_STREQ(store.getRawMessage(0), L"Hallo");
    EXPECT_STREQ(store.getRawMessage(2), L"Only default");
    EXPECT_STREQ(store.getRawMessage(4), L"Gr\u00fc\u00dfe");
    EXPECT_STREQ(store.getRawMessage(5), L""); // id == N
    EXPECT_STREQ(store.getRawMessage(99), L"");
}

TEST_F(MessageMapTest, LanguageSelection)
{
    install(fixtures::messageStore(kCatalogue));
    store.loadMessageArray(0);
    struct Case {
        const wchar_t* code;
        bool found;
        const wchar_t* hello;
    };
    const Case cases[] = {
        {L"DE", true, L"Hallo"},
        {L"de-AT", true, L"Hallo"},
        {L"PT-BR", true, L"Ol\u00e1"},
        {L"pt-PT", false, L"Hello"}, // no "pt" in the file
        {L"fr", false, L"Hello"},    // the default texts
        {L"", false, L"Hello"},
        {L"-de", false, L"Hello"},
        {nullptr, false, L"Hello"},
        {L"en-GB", true, L"Hello!"},
    };
    for (auto const& c : cases) {
        // A failed lookup returns false and falls back to the default texts: "fr" gives "Hello",
        // not the English "Hello!".
        EXPECT_EQ(store.setLanguageByCode(c.code), c.found) << (c.code ? c.code : L"(null)");
        EXPECT_STREQ(store.getRawMessage(0), c.hello) << (c.code ? c.code : L"(null)");
    }
    // Invalid UTF-8 in a default text is dropped.
    store.setLanguageByCode(L"fr");
    EXPECT_STREQ(store.getRawMessage(4), L"Gr\u00fc\u00dfe!");
}

TEST_F(MessageMapTest, PlaceholdersAreFilledOnceEach)
{
    install(fixtures::messageStore(kCatalogue));
    store.loadMessageArray(0);
    // ${0} takes the first argument and ${1} the second.
    EXPECT_EQ(store.getLocMessage(1, 2, L"A", L"B"), L"B of A");
    // A placeholder with no argument stays as written.
    EXPECT_EQ(store.getLocMessage(1, 1, L"A"), L"${1} of A");
    EXPECT_EQ(store.getLocMessage(1, 0), L"${1} of ${0}");
    // Each placeholder is filled only once, so the second ${0} stays.
    EXPECT_EQ(store.getLocMessage(3, 1, L"x"), L"x and ${0}");
    // An argument holding a placeholder is not filled again.
    EXPECT_EQ(store.getLocMessage(1, 2, L"${1}", L"${0}"), L"${0} of ${1}");
    // An empty argument and a null argument both insert nothing.
    EXPECT_EQ(store.getLocMessage(1, 2, L"", static_cast<wchar_t const*>(nullptr)), L" of ");
    EXPECT_EQ(store.getLocMessage(1, std::vector<std::wstring>{L"A", L"B"}), L"B of A");
    // Arguments beyond those a text uses are ignored.
    EXPECT_EQ(store.getLocMessage(3, std::vector<std::wstring>{L"x", L"y", L"z"}), L"x and ${0}");
    EXPECT_EQ(store.getLocMessage(2, 1, L"unused"), L"Only default");
    store.setLanguageByCode(L"de");
    EXPECT_EQ(store.getLocMessage(1, 2, L"A", L"B"), L"B von A");
}

TEST_F(MessageMapTest, MalformedFilesLeaveTheStoreAsItWas)
{
    install(fixtures::messageStore(kCatalogue));
    store.loadMessageArray(0);

    const auto plain = plainTable(kCatalogue);
    // Three codes, two blocks: the last block (8 bytes and five texts, one
    // of them "Ol\xc3\xa1") is cut off.
    const auto plainTooShort = plain.substr(0, plain.size() - (8 + 5 + 4));
    std::string unterminated = plain;
    // Drops the final byte, so the last text loses its terminator.
    unterminated.pop_back();

    const std::pair<const char*, std::string> bad[] = {
        {"shorter than four bytes", std::string("\x10\x00", 2)},
        {"announces more than the data holds", storeFile(plain, static_cast<std::uint32_t>(plain.size() + 1))},
        {"announces less than the data holds", storeFile(plain, static_cast<std::uint32_t>(plain.size() - 1))},
        {"announces four gigabytes", storeFile(plain, 0xFFFFFFFF)},
        {"not LZF data", std::string("\x20\x00\x00\x00", 4) + std::string(16, '\xff')},
        {"plain size below four", storeFile(std::string("\x00\x00\x00", 3), 3)},
        {"counts promise more texts", storeFile(plainTooShort, static_cast<std::uint32_t>(plainTooShort.size()))},
        {"last text not terminated", storeFile(unterminated, static_cast<std::uint32_t>(unterminated.size()))},
    };
    // Each bad file is loaded after "de" was selected; afterwards English is selected again, as
    // "Hello!" shows, and "pt-br" can still be found, so the old tables were kept.
    for (auto const& [name, content] : bad) {
        install(content);
        log.clear();
        store.setLanguageByCode(L"de");
        const auto start = std::chrono::steady_clock::now();
        store.loadMessageArray(0);
        // The one-second bound checks that a huge announced size such as four gigabytes causes no
        // long decompression.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << name;
        EXPECT_STREQ(store.getRawMessage(0), L"Hello!") << name; // old tables, "en" selected
        EXPECT_TRUE(store.setLanguageByCode(L"pt-br")) << name;
        EXPECT_STREQ(store.getRawMessage(0), L"Ol\u00e1") << name;
        EXPECT_TRUE(log.has("MessageMap", "error",
                            "The message store " + (dir / "messages.bin").string()
                                + " is malformed, the texts stay as they were"))
            << name;
    }

    // An empty file changes nothing, not even the language.
    install("");
    store.setLanguageByCode(L"de");
    store.loadMessageArray(0);
    EXPECT_STREQ(store.getRawMessage(0), L"Hallo");
}

TEST_F(MessageMapTest, AStoreThatIsNoFileIsAnErrorAndNeverWaitedFor)
{
    install(fixtures::messageStore(kCatalogue));
    store.loadMessageArray(0);
    const auto path = dir / "messages.bin";
    // The unary plus turns each captureless lambda into a function pointer, so both share one type
    // in the initializer list.
    for (auto make : {+[](std::filesystem::path const& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
                      +[](std::filesystem::path const& p) { return std::filesystem::create_directory(p); }}) {
        std::filesystem::remove(path);
        ASSERT_TRUE(make(path));
        log.clear();
        // Opening a fifo for reading could wait for a writer; the test expects an error line and
        // an unchanged store instead.
        store.loadMessageArray(0);
        EXPECT_TRUE(log.has("MessageMap", "error", "Cannot read the message store " + path.string() + ": "));
        EXPECT_STREQ(store.getRawMessage(0), L"Hello!");
    }
}

TEST_F(MessageMapTest, AReloadReplacesTheTexts)
{
    install(fixtures::messageStore(kCatalogue));
    store.loadMessageArray(0);
    // The new store has an "en" block with no texts, so its default texts serve every id.
    install(fixtures::messageStore({{"", {{0, "New"}}}, {"en", {}}}));
    store.loadMessageArray(0);
    EXPECT_STREQ(store.getRawMessage(0), L"New");
    // Id 1 does not exist in the new store, so none of the old texts survive the reload.
    EXPECT_STREQ(store.getRawMessage(1), L"");
    EXPECT_FALSE(store.setLanguageByCode(L"de"));
    EXPECT_STREQ(store.getRawMessage(0), L"New");
}

TEST(MessageMapCreate, LoadsFromTheResourceFolder)
{
    // The test program is a bare executable without a messages.bin beside it.
    auto store = common::IMessageMap::create();
    // The test binary has no store next to it, so the load changes nothing and ids stay empty.
    store->loadMessageArray(0);
    EXPECT_STREQ(store->getRawMessage(0), L"");
}

TEST(MessageStoreWriter, RefusesWhatTheStoreCannotHold)
{
    using Texts = common::MessageStoreTexts;
    // Each case must be refused three ways: encode yields nothing, write reports invalid_argument,
    // and no file appears.
    const std::pair<const char*, Texts> refused[] = {
        {"zero byte in a default text", Texts{{{0, std::string("a\0b", 3)}}, {}}},
        {"zero byte in a translation", Texts{{{0, "a"}}, {{"de", {{0, std::string("\0", 1)}}}}}},
        {"zero byte in a code", Texts{{{0, "a"}}, {{std::string("d\0e", 3), {}}}}},
        {"empty code", Texts{{{0, "a"}}, {{"", {{0, "b"}}}}}},
    };
    fixtures::TempDir dir;
    for (auto const& [name, texts] : refused) {
        EXPECT_FALSE(common::encodeMessageStore(texts)) << name;
        EXPECT_EQ(common::writeMessageStore(dir / "messages.bin", texts), std::errc::invalid_argument) << name;
        EXPECT_FALSE(std::filesystem::exists(dir / "messages.bin")) << name;
    }
}

TEST(MessageStoreWriter, IdsLeftOutAreEmptyOrTheDefault)
{
    // Only a translation reaches id 3: the store holds four messages.
    common::MessageStoreTexts texts{{{1, "one"}}, {{"de", {{0, "null"}, {3, "drei"}}}}};
    fixtures::TempDir dir;
    ASSERT_FALSE(common::writeMessageStore(dir / "messages.bin", texts));
    // The written store gets mode 0644.
    EXPECT_EQ(fixtures::fileMode(dir / "messages.bin"), 0644u);
    MessageMap store{dir.path()};
    store.loadMessageArray(0);
    // There is no "en" block, so the defaults stay selected.
    EXPECT_FALSE(store.setLanguageByCode(L"en"));
    EXPECT_STREQ(store.getRawMessage(0), L"");
    EXPECT_STREQ(store.getRawMessage(1), L"one");
    EXPECT_STREQ(store.getRawMessage(3), L"");
    EXPECT_TRUE(store.setLanguageByCode(L"de"));
    EXPECT_STREQ(store.getRawMessage(0), L"null");
    EXPECT_STREQ(store.getRawMessage(1), L"one");
    // Id 2 appears in neither the defaults nor the German block, so it is empty.
    EXPECT_STREQ(store.getRawMessage(2), L"");
    EXPECT_STREQ(store.getRawMessage(3), L"drei");
    // Id 4 equals the count of four messages, so it is out of range.
    EXPECT_STREQ(store.getRawMessage(4), L"");
}
