/*
 * Checks parsePlist on whole XML property lists. One test walks a dictionary that holds every
 * value type, one pins which value a repeated key keeps, and one feeds nineteen malformed inputs.
 * Each malformed input must come back with no value and a non-empty error. A result carries either
 * a value or an error, so each check tests the value first and streams the error as the failure
 * message.
 */
#include "launchd/plist.h"

#include <gtest/gtest.h>

using launchd::parsePlist;
using launchd::PlistValue;

namespace {

// Puts the XML declaration, DOCTYPE and plist root around a body, so the cases differ only in what
// sits inside the root.
std::string wrap(std::string const& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Example//DTD PLIST 1.0//EN\" \"plist.dtd\">\n"
           "<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

} // namespace

TEST(Plist, ReadsEveryValueTypeInOrder)
{
    // The comment must be skipped and the references decoded to UTF-8 (&#233; gives the two bytes
    // C3 A9); data keeps its text as written.
    auto result = parsePlist(wrap(R"(<dict>
  <!-- a comment -->
  <key>Label</key><string>a &amp; b &lt;c&gt; &#233;</string>
  <key>Empty</key><string/>
  <key>Yes</key><true/>
  <key>No</key><false/>
  <key>Count</key><integer>42</integer>
  <key>Ratio</key><real>0.5</real>
  <key>When</key><date>2024-01-02T03:04:05Z</date>
  <key>Blob</key><data>AAEC</data>
  <key>List</key><array><string>x</string><array/><dict><key>k</key><integer>1</integer></dict></array>
</dict>)"));
    ASSERT_TRUE(result.value) << result.error;
    auto const& dict = *result.value;
    ASSERT_EQ(dict.type, PlistValue::Type::Dict);
    // Nine keys, with the comment not counted, and the entries keep document order.
    ASSERT_EQ(dict.entries.size(), 9u);
    EXPECT_EQ(dict.entries[0].key, "Label");
    EXPECT_EQ(dict.find("Label")->text, "a & b <c> \xc3\xa9");
    EXPECT_EQ(dict.find("Empty")->text, "");
    EXPECT_TRUE(dict.find("Yes")->boolean);
    EXPECT_EQ(dict.find("No")->type, PlistValue::Type::Boolean);
    EXPECT_FALSE(dict.find("No")->boolean);
    EXPECT_EQ(dict.find("Count")->type, PlistValue::Type::Integer);
    EXPECT_EQ(dict.find("Count")->text, "42");
    EXPECT_EQ(dict.find("Ratio")->type, PlistValue::Type::Real);
    EXPECT_EQ(dict.find("When")->type, PlistValue::Type::Date);
    EXPECT_EQ(dict.find("Blob")->text, "AAEC");
    auto const* list = dict.find("List");
    ASSERT_EQ(list->items.size(), 3u);
    EXPECT_EQ(list->items[0].text, "x");
    EXPECT_EQ(list->items[1].type, PlistValue::Type::Array);
    EXPECT_EQ(list->items[2].find("k")->text, "1");
    // find returns null for an absent key, and also when it is called on an array.
    EXPECT_EQ(dict.find("Missing"), nullptr);
    EXPECT_EQ(list->find("x"), nullptr);
}

TEST(Plist, RepeatedKeyGivesTheLastValue)
{
    auto result = parsePlist(wrap("<dict><key>A</key><string>1</string><key>A</key><string>2</string></dict>"));
    ASSERT_TRUE(result.value) << result.error;
    EXPECT_EQ(result.value->find("A")->text, "2");
}

TEST(Plist, RejectsMalformedDocumentsWithAReason)
{
    std::string deep;
    for (int i = 0; i < 200; ++i)
        deep += "<array>";
    for (int i = 0; i < 200; ++i)
        deep += "</array>";
    // Each entity repeats the one before ten times, so &f; alone stands for 2,000,000 characters
    // and the string would hold 6,000,000; the parser must refuse it.
    const std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaa\">"
                             "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                             "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
                             "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]><plist><string>&f;&f;&f;</string></plist>";
    const std::string cases[] = {
        "",
        "not xml at all",
        "<?xml version=\"1.0\"?><dict/>",
        wrap(""),
        wrap("<string>a</string><string>b</string>"),
        wrap("<dict><key>A</key></dict>"),
        wrap("<dict><string>no key</string></dict>"),
        wrap("<dict><key>A</key><key>B</key></dict>"),
        wrap("<set/>"),
        wrap("<dict>stray text<key>A</key><true/></dict>"),
        wrap("<array><string>a</string>"),
        wrap("<true>yes</true>"),
        wrap("<string>a<b/>c</string>"),
        wrap("<dict><key>A<x/></key><true/></dict>"),
        wrap("<string>&undefined;</string>"),
        wrap(deep),
        wrap("<true/>") + "<plist/>",
        wrap("<true/>") + "trailing",
        bomb,
    };
    for (auto const& xml : cases) {
        auto result = parsePlist(xml);
        EXPECT_FALSE(result.value) << xml;
        EXPECT_FALSE(result.error.empty()) << xml;
    }
}
