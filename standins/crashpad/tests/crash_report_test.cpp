/*
 * Tests the text format of crash reports. Formatting and then parsing must give back an equal
 * report, raw stack bytes and escaped annotations included. Truncated, oversized, trailing and
 * badly escaped inputs are rejected. Lines and sections the parser does not know are skipped.
 * Signal numbers map to names, with a numeric fallback.
 */
#include "crashpad/crash_report.h"

#include <csignal>

#include <gtest/gtest.h>

using crashpad::CrashReport;

namespace {

// The sample covers a space in the process name, annotation values with '%', a space, a newline or
// nothing at all, and stack bytes holding a NUL plus text shaped like a section header and an end
// line. The sections must therefore be read by their declared length.
CrashReport sample()
{
    CrashReport report;
    report.id = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
    report.time = 1700000000;
    report.pid = 4242;
    report.tid = 4243;
    report.signal = SIGSEGV;
    report.code = 1;
    report.address = 0x8;
    report.instructionPointer = 0x55d0c0ffee00;
    report.stackPointer = 0x7ffd12345670;
    report.processName = "crash er";
    report.annotations = {{"format", "minidump"}, {"hostname", "host one"}, {"note", "100% sure\nsecond line"},
                          {"empty", ""}};
    report.maps = "55d0c0ffe000-55d0c1000000 r-xp 00000000 08:01 1234 /opt/app\n";
    report.stackStart = 0x7ffd12345670;
    // The explicit length of 20 keeps the leading NUL and also takes in the literal's own closing
    // NUL, since the visible characters count 19.
    report.stack = std::string("\0\x01\nsection x 3\nend\n", 20);
    report.attachments = {{"params.json", "{\"a\":1}\n"}, {"with space.log", ""}};
    return report;
}

} // namespace

TEST(CrashReport, RoundTripKeepsEveryByte)
{
    const auto report = sample();
    const auto text = crashpad::FormatCrashReport(report);
    const auto parsed = crashpad::ParseCrashReport(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, report);
    // Readable head: one line per annotation, escaped.
    EXPECT_NE(text.find("signal 11 SIGSEGV\n"), std::string::npos);
    // '%' becomes %25, a space %20 and a newline %0A.
    EXPECT_NE(text.find("annotation note 100%25%20sure%0Asecond%20line\n"), std::string::npos);
    // An empty value is written as a lone '%'.
    EXPECT_NE(text.find("annotation empty %\n"), std::string::npos);
}

TEST(CrashReport, RejectsWhatIsNotAWholeReport)
{
    const auto text = crashpad::FormatCrashReport(sample());
    // This drops the final "end\n", which is 4 bytes.
    const auto withoutEnd = text.substr(0, text.size() - 4);
    const auto mapsAt = text.find("section maps ");
    // The maps section's length is replaced by 9999, so the declared length runs past the end of
    // the text.
    const std::string wrongLength = text.substr(0, mapsAt) + "section maps 9999\n" +
                                    text.substr(text.find('\n', mapsAt) + 1);
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"other magic", "helmora-crash-report 2\nend\n"},
        {"cut short", withoutEnd},
        {"section longer than the file", wrongLength},
        {"trailing bytes", text + "x"},
        {"bad number", "helmora-crash-report 1\npid 12a\nend\n"},
        {"bad escape", "helmora-crash-report 1\nannotation a %G1\nend\n"},
        {"escape cut off", "helmora-crash-report 1\nannotation a b%4\nend\n"},
    };
    for (auto const& c : cases)
        EXPECT_FALSE(crashpad::ParseCrashReport(c.text)) << c.name;
}

TEST(CrashReport, SkipsWhatALaterVersionAdds)
{
    const auto parsed = crashpad::ParseCrashReport(
        "helmora-crash-report 1\npid 7\nregisters rax=1\nsection future 3\nabc\nannotation k v\nend\n");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->pid, 7);
    EXPECT_EQ(parsed->annotations.at("k"), "v");
}

TEST(CrashReport, SignalNames)
{
    EXPECT_EQ(crashpad::SignalName(SIGABRT), "SIGABRT");
    EXPECT_EQ(crashpad::SignalName(SIGBUS), "SIGBUS");
    // A number with no known name falls back to "SIG" followed by the number.
    EXPECT_EQ(crashpad::SignalName(64), "SIG64");
}
