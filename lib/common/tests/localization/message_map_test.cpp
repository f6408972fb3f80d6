#include "common/localization/message_map.h"

#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>
#include <lzf.h>

#include "fixtures/temp_dir.h"

using common::MessageMap;

namespace {

struct Catalogue {
    std::vector<std::string> codes;
    std::vector<std::string> defaults;
    std::vector<std::vector<std::string>> languages; // one per code, each as long as `defaults`
};

void putNumber(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

void putText(std::string& out, std::string const& text)
{
    out += text;
    out.push_back('\0');
}

std::string plainTable(Catalogue const& c)
{
    std::string out;
    putNumber(out, static_cast<std::uint32_t>(c.codes.size()));
    for (auto const& code : c.codes)
        putText(out, code);
    putNumber(out, 0xDEADBEEF); // not used
    putNumber(out, static_cast<std::uint32_t>(c.defaults.size()));
    for (auto const& text : c.defaults)
        putText(out, text);
    for (auto const& language : c.languages) {
        putNumber(out, 0x01020304);
        putNumber(out, 0x05060708);
        for (auto const& text : language)
            putText(out, text);
    }
    return out;
}

// "messages.bin": the announced plain size, then the LZF data.
std::string storeFile(std::string const& plain, std::uint32_t announced)
{
    std::string compressed(plain.size() * 2 + 64, '\0');
    const auto size = lzf_compress(plain.data(), static_cast<unsigned>(plain.size()), compressed.data(),
                                   static_cast<unsigned>(compressed.size()));
    EXPECT_GT(size, 0u);
    compressed.resize(size);
    std::string out;
    putNumber(out, announced);
    return out + compressed;
}

std::string storeFile(Catalogue const& c)
{
    const auto plain = plainTable(c);
    return storeFile(plain, static_cast<std::uint32_t>(plain.size()));
}

const Catalogue kCatalogue = {
    {"en", "de", "pt-br"},
    {"Hello", "${1} of ${0}", "Only default", "${0} and ${0}", "Gr\xc3\xbc\xc3\x9f" "e\xff!"},
    {
        {"Hello!", "${1} of ${0}", "", "${0} and ${0}", ""},
        {"Hallo", "${1} von ${0}", "", "${0} und ${0}", "Gr\xc3\xbc\xc3\x9f" "e"},
        {"Ol\xc3\xa1", "", "", "", ""},
    },
};

class MessageMapTest : public ::testing::Test {
protected:
    void install(std::string const& content) { fixtures::writeFile(dir / "messages.bin", content); }

    fixtures::TempDir dir;
    MessageMap store{dir.path()};
};

} // namespace

TEST_F(MessageMapTest, NothingLoadedAnswersEmpty)
{
    EXPECT_STREQ(store.getRawMessage(0), L"");
    EXPECT_EQ(store.getLocMessage(0, 2, L"a", L"b"), L"");
    store.loadMessageArray(0); // no file: nothing changes
    EXPECT_STREQ(store.getRawMessage(0), L"");
    EXPECT_FALSE(store.setLanguageByCode(L"en"));
}

TEST_F(MessageMapTest, LoadingSelectsEnglishAndEmptyTextsFallBack)
{
    install(storeFile(kCatalogue));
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
    install(storeFile(kCatalogue));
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
        EXPECT_EQ(store.setLanguageByCode(c.code), c.found) << (c.code ? c.code : L"(null)");
        EXPECT_STREQ(store.getRawMessage(0), c.hello) << (c.code ? c.code : L"(null)");
    }
    // Invalid UTF-8 in a default text is dropped.
    store.setLanguageByCode(L"fr");
    EXPECT_STREQ(store.getRawMessage(4), L"Gr\u00fc\u00dfe!");
}

TEST_F(MessageMapTest, PlaceholdersAreFilledOnceEach)
{
    install(storeFile(kCatalogue));
    store.loadMessageArray(0);
    EXPECT_EQ(store.getLocMessage(1, 2, L"A", L"B"), L"B of A");
    EXPECT_EQ(store.getLocMessage(1, 1, L"A"), L"${1} of A");
    EXPECT_EQ(store.getLocMessage(1, 0), L"${1} of ${0}");
    EXPECT_EQ(store.getLocMessage(3, 1, L"x"), L"x and ${0}");
    // An argument holding a placeholder is not filled again.
    EXPECT_EQ(store.getLocMessage(1, 2, L"${1}", L"${0}"), L"${0} of ${1}");
    EXPECT_EQ(store.getLocMessage(1, 2, L"", static_cast<wchar_t const*>(nullptr)), L" of ");
    EXPECT_EQ(store.getLocMessage(2, 1, L"unused"), L"Only default");
    store.setLanguageByCode(L"de");
    EXPECT_EQ(store.getLocMessage(1, 2, L"A", L"B"), L"B von A");
}

TEST_F(MessageMapTest, MalformedFilesLeaveTheStoreAsItWas)
{
    install(storeFile(kCatalogue));
    store.loadMessageArray(0);

    const auto plain = plainTable(kCatalogue);
    Catalogue promisesMore = kCatalogue;
    promisesMore.languages.pop_back(); // three codes, two blocks
    const auto plainTooShort = plainTable(promisesMore);
    std::string unterminated = plain;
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
    for (auto const& [name, content] : bad) {
        install(content);
        store.setLanguageByCode(L"de");
        const auto start = std::chrono::steady_clock::now();
        store.loadMessageArray(0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << name;
        EXPECT_STREQ(store.getRawMessage(0), L"Hello!") << name; // old tables, "en" selected
        EXPECT_TRUE(store.setLanguageByCode(L"pt-br")) << name;
        EXPECT_STREQ(store.getRawMessage(0), L"Ol\u00e1") << name;
    }

    // An empty file changes nothing, not even the language.
    install("");
    store.setLanguageByCode(L"de");
    store.loadMessageArray(0);
    EXPECT_STREQ(store.getRawMessage(0), L"Hallo");
}

TEST_F(MessageMapTest, AReloadReplacesTheTexts)
{
    install(storeFile(kCatalogue));
    store.loadMessageArray(0);
    install(storeFile(Catalogue{{"en"}, {"New"}, {{""}}}));
    store.loadMessageArray(0);
    EXPECT_STREQ(store.getRawMessage(0), L"New");
    EXPECT_STREQ(store.getRawMessage(1), L"");
    EXPECT_FALSE(store.setLanguageByCode(L"de"));
    EXPECT_STREQ(store.getRawMessage(0), L"New");
}

TEST(MessageMapCreate, LoadsFromTheResourceFolder)
{
    // The test program is a bare executable without a messages.bin beside it.
    auto store = common::IMessageMap::create();
    store->loadMessageArray(0);
    EXPECT_STREQ(store->getRawMessage(0), L"");
}
