// Display streams on an Xvfb of the tests' own, drawn on by the test.

#include "osapi/display_stream.h"

#include <gtest/gtest.h>

#include "xvfb/x_client.h"
#include "xvfb/x_server.h"
#include "screen_recorder.h"

namespace {

using Status = osapi::DisplayStreamFrameStatus;
using fixtures::XClient;
using namespace std::chrono_literals;

// The Xvfb screen size. Every whole-screen stream below uses it, so (639, 479) is the last pixel
// of a picture.
constexpr std::uint32_t kWidth = 640;
constexpr std::uint32_t kHeight = 480;
// The value the fixture paints over the whole screen before each test. Pictures are compared with
// XClient::bgra of it, the form in which the stream reports pixels.
constexpr std::uint32_t kBackground = 0x102030;

// Walks the report row by row and stops at the first pixel that differs. A report with zero width
// or height has no pixels, so it counts as all equal.
bool allPixels(RecordedReport const& report, std::uint32_t value)
{
    for (std::uint32_t y = 0; y < report.height; ++y)
        for (std::uint32_t x = 0; x < report.width; ++x)
            if (report.pixel(x, y) != value)
                return false;
    return true;
}

class DisplayStreamTest : public ::testing::Test {
protected:
    // Painting the whole screen first makes the first picture of every test predictable.
    DisplayStreamTest() { client.fill(kBackground, 0, 0, kWidth, kHeight); }

    // Creates a stream on the shared queue that reports to the recorder's handler. A null result
    // is flagged by EXPECT_TRUE and is still handed back to the caller.
    std::unique_ptr<osapi::IDisplayStream> stream(ScreenRecorder& recorder, osapi::DisplayBounds bounds,
                                                  std::chrono::duration<double> minimumFrameTime = 0s,
                                                  bool showCursor = false)
    {
        auto made = queue->createStream({bounds, showCursor, minimumFrameTime}, recorder.handler());
        EXPECT_TRUE(made);
        return made;
    }

    // Members are built in declaration order, and the constructor body runs after all of them. So
    // the server exists before the client and the queue connect to xvfb.display(), and the client
    // is ready before the background fill.
    fixtures::PrivateXvfb xvfb{kWidth, kHeight};
    XClient client{xvfb.display()};
    std::unique_ptr<osapi::IDisplayStreamQueue> queue = osapi::createDisplayStreamQueue("test", xvfb.display());
};

} // namespace

TEST_F(DisplayStreamTest, AStartDeliversTheDisplayAndEveryChangeOnIt)
{
    ScreenRecorder recorder;
    auto const whole = stream(recorder, {0, 0, kWidth, kHeight});
    ASSERT_EQ(whole->start(), 0);
    // A predicate that accepts anything just waits for the first picture to arrive.
    auto const first = recorder.waitForPicture([](auto const&) { return true; });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, kWidth);
    EXPECT_EQ(first->height, kHeight);
    EXPECT_TRUE(allPixels(*first, XClient::bgra(kBackground)));

    client.fill(0xff0000, 10, 20, 30, 40);
    client.fill(0x00ff80, 600, 400, 40, 80);
    // The expected picture is read back from the server after drawing, so the comparison needs no
    // knowledge of the pixel layout. The wait passes only when a delivered picture matches it byte
    // for byte.
    auto const expected = client.read(0, 0, kWidth, kHeight);
    auto const drawn = recorder.waitForPicture([&](auto const& report) { return report.pixels == expected; });
    ASSERT_TRUE(drawn) << "the drawn rectangles never arrived byte for byte";
    EXPECT_EQ(drawn->pixel(10, 20), XClient::bgra(0xff0000));
    EXPECT_EQ(drawn->pixel(639, 479), XClient::bgra(0x00ff80));
}

TEST_F(DisplayStreamTest, AStreamSeesItsOwnRectangleAndChangesElsewhereAreIdle)
{
    ScreenRecorder left, right;
    auto const leftHalf = stream(left, {0, 0, kWidth / 2, kHeight});
    auto const rightHalf = stream(right, {kWidth / 2, 0, kWidth / 2, kHeight});
    leftHalf->start();
    rightHalf->start();
    ASSERT_TRUE(left.waitForPicture([](auto const&) { return true; }));
    ASSERT_TRUE(right.waitForPicture([](auto const&) { return true; }));

    client.fill(0xffffff, 400, 100, 10, 10);
    // The white square at x 400 lies wholly in the right half, which starts at x 320.
    auto const picture = right.waitForPicture([](auto const&) { return true; }, 1);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, kWidth / 2);
    // Each picture starts at its own rectangle's origin. Screen column 400 is therefore column 400
    // - 320 = 80 in the right half's picture.
    EXPECT_EQ(picture->pixel(400 - kWidth / 2, 100), XClient::bgra(0xffffff));
    // The left stream learnt of the same damage in the same pass: it was idle.
    ASSERT_TRUE(left.waitUntil([](auto const& reports) { return reports.back().status == Status::Idle; }));
    // The left half got its first picture and no other complete one, since the damage lay outside
    // it.
    EXPECT_EQ(left.count(Status::Complete), 1u);
}

TEST_F(DisplayStreamTest, AStoppedStreamSaysSoAndStaysQuietUntilStartedAgain)
{
    ScreenRecorder stopped, witness;
    auto const first = stream(stopped, {0, 0, kWidth, kHeight});
    auto const second = stream(witness, {0, 0, kWidth, kHeight});
    first->start();
    second->start();
    ASSERT_TRUE(stopped.waitForPicture([](auto const&) { return true; }));
    ASSERT_TRUE(witness.waitForPicture([](auto const&) { return true; }));

    ASSERT_EQ(first->stop(), 0);
    // The test waits for the Stopped report itself before drawing, so the fill below surely comes
    // after the stop.
    ASSERT_TRUE(stopped.waitUntil([](auto const& reports) { return reports.back().status == Status::Stopped; }));
    client.fill(0xffffff, 0, 0, 10, 10);
    // The witness got the change: the stopped stream would have had it in the same pass.
    ASSERT_TRUE(witness.waitForPicture([](auto const&) { return true; }, 1));
    // Nothing arrived after the Stopped report, even though the witness proved that the change was
    // processed.
    EXPECT_EQ(stopped.reports().back().status, Status::Stopped);
    EXPECT_EQ(stopped.count(Status::Complete), 1u);

    ASSERT_EQ(first->start(), 0);
    // After the restart, the stream delivers a picture with the white square that was drawn while
    // it was stopped.
    EXPECT_TRUE(stopped.waitForPicture([](auto const& r) { return r.pixel(0, 0) == XClient::bgra(0xffffff); }, 1));
}

TEST_F(DisplayStreamTest, ARectangleOffTheScreenIsBlank)
{
    ScreenRecorder recorder;
    // This rectangle spans x 540 to 740 on a screen 640 wide, so 100 of its columns lie beyond the
    // right edge. Its first report must be Blank.
    auto const beyond = stream(recorder, {kWidth - 100, 0, 200, 100});
    beyond->start();
    EXPECT_TRUE(recorder.waitUntil([](auto const& reports) { return !reports.empty(); }));
    EXPECT_EQ(recorder.reports().front().status, Status::Blank);
}

TEST_F(DisplayStreamTest, PicturesComeNoFasterThanTheMinimumFrameTime)
{
    // The loop runs once with a 1/60 s minimum and once with none. With zero, every bound below is
    // zero.
    for (auto const minimum : {std::chrono::duration<double>(1.0 / 60), std::chrono::duration<double>(0)}) {
        ScreenRecorder recorder;
        auto const paced = stream(recorder, {0, 0, kWidth, kHeight}, minimum);
        paced->start();
        {
            // While in scope the painter keeps damaging the screen, so pictures come as fast as
            // the stream allows. It is destroyed before the reports are read.
            fixtures::ContinuousPainter painter(xvfb.display());
            ASSERT_TRUE(recorder.waitUntil([](auto const& reports) { return reports.size() >= 12; }));
        }
        // The pace is kept from one due time to the next: one late picture
        // brings the next closer, but over many pictures the minimum shows
        // (an interval of slack for the lateness of the picture the count
        // starts from, one for its way to the recorder).
        auto const reports = recorder.reports();
        // Counting starts at picture 1 and allows two intervals of slack. For example, with 1/60
        // s, picture 15 must come at least 12/60 = 0.2 s after picture 1.
        for (std::size_t i = 3; i < reports.size(); ++i)
            EXPECT_GE(reports[i].at - reports[1].at, (i - 3) * minimum) << "picture " << i;
    }
}

TEST_F(DisplayStreamTest, ThePointerIsDrawnOnlyWhenAsked)
{
    // A grey window fills the screen, and its cursor is an 8 by 8 red square.
    constexpr std::uint32_t kGrey = 0x808080, kRed = 0xff0000;
    client.showWindowWithSquareCursor(kGrey, kRed, 8, 0, 0, kWidth, kHeight);
    client.movePointer(100, 100);
    ScreenRecorder drawn, plain;
    auto const withCursor = stream(drawn, {0, 0, kWidth, kHeight}, 0s, true);
    auto const withoutCursor = stream(plain, {0, 0, kWidth, kHeight}, 0s, false);
    withCursor->start();
    withoutCursor->start();

    // Builds a predicate for a cursor whose top-left corner is at (x, y). The pixels at (x, y) and
    // (x+7, y+7) must be red and (x+8, y+8) grey, so the square is exactly 8 pixels wide.
    auto const cursorAt = [&](int x, int y) {
        return [=](RecordedReport const& r) {
            return r.pixel(x, y) == XClient::bgra(kRed) && r.pixel(x + 7, y + 7) == XClient::bgra(kRed)
                   && r.pixel(x + 8, y + 8) == XClient::bgra(kGrey);
        };
    };
    EXPECT_TRUE(drawn.waitForPicture(cursorAt(100, 100)));
    // This waits for a picture where the grey window has arrived at (0, 0). That whole picture
    // must be grey, so no cursor is drawn at (100, 100).
    auto const withoutPointer = plain.waitForPicture([](auto const& r) { return r.pixel(0, 0) != 0; });
    ASSERT_TRUE(withoutPointer);
    EXPECT_TRUE(allPixels(*withoutPointer, XClient::bgra(kGrey)));

    // A move alone, with nothing drawn, makes a new picture.
    client.movePointer(300, 200);
    // Only the pointer moved, yet a picture with the square at its new place must arrive.
    EXPECT_TRUE(drawn.waitForPicture(cursorAt(300, 200)));
}

TEST(DisplayStreamQueue, NothingCanBeCapturedWithoutAServerOrFromAnEmptyRectangle)
{
    ScreenRecorder recorder;
    // A display number on which no server of the tests is started.
    auto const unreachable = osapi::createDisplayStreamQueue("test", ":65000");
    EXPECT_FALSE(unreachable->createStream({{0, 0, 100, 100}}, recorder.handler()));

    fixtures::PrivateXvfb xvfb{kWidth, kHeight};
    auto const queue = osapi::createDisplayStreamQueue("test", xvfb.display());
    // A zero width is refused on a queue that can otherwise make streams, as the next line shows.
    EXPECT_FALSE(queue->createStream({{0, 0, 0, 100}}, recorder.handler()));
    EXPECT_TRUE(queue->createStream({{0, 0, 100, 100}}, recorder.handler()));
}
