// The windows' texts: language selection over a small store, and the three
// lookups with their placeholders.
#include "common-ui/localization_wrapper.h"

#include <gtest/gtest.h>

#include "common/localization/message_map.h"
#include "fixtures/message_store.h"
#include "fixtures/temp_dir.h"

namespace {

class LocalizationWrapperTest : public ::testing::Test {
protected:
    LocalizationWrapperTest()
    {
        fixtures::writeMessageStore(dir.path(), {
                                                    {"", {{0, "Default"}, {1, "${0} wants control"}, {2, "${0} and ${0}"}}},
                                                    {"en", {{0, "Hello"}, {1, "${0} wants control"}, {3, "${1} of ${0}"}}},
                                                    {"de", {{0, "Hallo"}, {1, "${0} will steuern"}}},
                                                    {"pt-br", {{0, "Ol\xc3\xa1"}}},
                                                });
    }

    fixtures::TempDir dir;
};

} // namespace

TEST_F(LocalizationWrapperTest, LooksTextsUpInTheSelectedLanguage)
{
    struct Case {
        const char* language;
        std::uint32_t id;
        QStringList params; // empty: the plain lookup
        const char* expected;
    };
    const Case cases[] = {
        {"en", 0, {}, "Hello"},
        {"de", 0, {}, "Hallo"},
        {"DE", 1, {"Ana"}, "Ana will steuern"},
        {"de-AT", 0, {}, "Hallo"},           // the language before the region
        {"de-AT", 2, {"x"}, "x and ${0}"},  // German lacks it: the default text
        {"de", 3, {"A", "B"}, ""},           // neither German nor the defaults have it
        {"PT-BR", 0, {}, "Ol\xc3\xa1"},
        {"pt", 0, {}, "Default"},  // no "pt" alone: the default texts
        {"fr", 0, {}, "Default"},  // a language the store lacks: the default texts, not empty ones
        {"fr", 1, {"Ana"}, "Ana wants control"},
        {"", 0, {}, "Default"},
        {"en", 1, {}, "${0} wants control"}, // no parameters: placeholders stay
        {"en", 2, {"x"}, "x and ${0}"},     // only the first occurrence
        {"en", 3, {"A", "B"}, "B of A"},
        {"en", 3, {"A"}, "${1} of A"},
        {"en", 3, {"A", "B", "C"}, "B of A"},
        {"en", 99, {"A"}, ""}, // an id the store lacks
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.id));
        LocalizationWrapper loc(QString::fromUtf8(c.language), dir.path());
        const QString text = c.params.isEmpty()      ? loc.getLocMessage(c.id)
                             : c.params.size() == 1 ? loc.getLocMessage(c.id, c.params.front())
                                                    : loc.getLocMessage(c.id, c.params);
        EXPECT_EQ(text.toStdString(), c.expected);
    }
}

TEST_F(LocalizationWrapperTest, OneParameterListIsTheSameAsTheSingleParameter)
{
    LocalizationWrapper loc(QStringLiteral("en"), dir.path());
    EXPECT_EQ(loc.getLocMessage(2, QStringList{QStringLiteral("x")}), loc.getLocMessage(2, QStringLiteral("x")));
}

TEST(LocalizationWrapperWithoutStore, EveryTextIsEmpty)
{
    fixtures::TempDir empty;
    LocalizationWrapper loc(QStringLiteral("en"), empty.path());
    EXPECT_TRUE(loc.getLocMessage(0).isEmpty());
    EXPECT_TRUE(loc.getLocMessage(1, QStringLiteral("x")).isEmpty());
    ASSERT_NE(loc.msgMap(), nullptr);
    EXPECT_STREQ(loc.msgMap()->getRawMessage(0), L"");
}
