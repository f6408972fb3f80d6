// The client desktop over a desktop of two screens kept in memory: what is
// saved and sent when the pictures go, what comes back, across a restart of
// the process, and the colour texts of the saved pictures.

#include "rc/client_desktop.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "interprocess/messages/ipcmessages.h"
#include "logcapture/log_capture.h"
#include "rc/media/media_session_controller.h"
#include "service-runtime/params/computer_params.h"
#include "service-runtime/params/params.h"

namespace {

namespace ipc = interprocess::ipcmessages;
using osapi::DesktopPicture;
using osapi::RgbColor;

// Screens 0 and 1; a screen in `broken` refuses every picture.
class MemoryDesktop final : public osapi::IDesktopPictures {
public:
    // Holds a reference to the test's map, so pictures set here outlive this desktop and the next
    // start() sees them, the way a real desktop outlives a process.
    explicit MemoryDesktop(std::map<std::uint32_t, DesktopPicture>& shown) : shown_(shown) {}
    // Always reports two screens, 0 and 1, whatever the map holds.
    std::vector<std::uint32_t> screens() const override { return {0, 1}; }
    DesktopPicture picture(std::uint32_t screen) const override { return shown_[screen]; }
    // A broken screen returns no_such_device and keeps its old picture.
    std::error_code setPicture(std::uint32_t screen, DesktopPicture const& picture) override
    {
        if (broken.count(screen))
            return std::make_error_code(std::errc::no_such_device);
        shown_[screen] = picture;
        return {};
    }
    std::set<std::uint32_t> broken;

private:
    std::map<std::uint32_t, DesktopPicture>& shown_;
};

// The SetParameter messages as "key=value".
struct Service final : rc::MediaSessionControllerDelegate {
    // Each message must parse as a SetParameter that is not persisted to the registry; a failed
    // check ends only this call, and key and value are recorded in arrival order.
    void sendMessageToServiceProcess(std::string const& message) override
    {
        const auto envelope = ipc::IpcMessage::FromString(message);
        ASSERT_NE(envelope.get<ipc::SetParameter>(), nullptr) << message;
        EXPECT_FALSE(envelope.get<ipc::SetParameter>()->persistToRegistry);
        sent.push_back(envelope.get<ipc::SetParameter>()->key + "=" + envelope.get<ipc::SetParameter>()->value);
    }
    std::vector<std::string> sent;
};

const DesktopPicture kLake{"file:///home/alice/lake.png", {RgbColor{255, 0, 0}, 1, true}};
// Without a fill colour or a clipping flag, this picture's saved JSON carries only the scaling, as
// the text in the first test shows.
const DesktopPicture kHills{"file:///home/alice/hills%20at%20dawn.png", {std::nullopt, 3, std::nullopt}};
// What a disabled screen shows: the transparent picture given to ClientDesktop as a path comes
// back as a file URL, with black fill and scaling 2.
const DesktopPicture kPlain{"file:///bundle/Resources/transparent.png", {RgbColor{0, 0, 0}, 2, std::nullopt}};

struct ClientDesktopTest : ::testing::Test {
    // A writable in-memory layer lets both the code under test and the tests read and write
    // parameters without storage.
    ClientDesktopTest() { params.addLayer(std::make_unique<common::WritableInMemoryParams>(), 99, false); }

    // A process's client desktop: made from the parameters as they stand.
    std::unique_ptr<rc::ClientDesktop> start(std::set<std::uint32_t> broken = {})
    {
        // Each call makes a new ClientDesktop over the same parameters, service and shown map, so
        // a second call stands for a restarted process that finds what the first one saved.
        auto desktop = std::make_unique<MemoryDesktop>(shown);
        desktop->broken = std::move(broken);
        return std::make_unique<rc::ClientDesktop>(service, params, std::move(desktop), "/bundle/Resources/transparent.png");
    }

    fixtures::LogCapture log;
    common::Params params;
    Service service;
    std::map<std::uint32_t, DesktopPicture> shown{{0, kLake}, {1, kHills}};
};

TEST_F(ClientDesktopTest, DisableSavesAndSendsThePicturesThenTheFlagAndARestartedProcessRestoresThem)
{
    // The first process is "killed": it stays, untouched, until the end.
    auto first = start();
    {
        auto& desktop = first;
        // Disabling saves both screens as JSON keyed by screen id, sends that and then the flag,
        // puts the plain picture on each screen, and keeps the same two values in the parameters.
        EXPECT_TRUE(desktop->disableWallpaper());
        const std::string saved =
            R"({"0":{"url":"file:///home/alice/lake.png","options":{"fillColor":"#ff0000","scaling":1,"allowClipping":true}},)"
            R"("1":{"url":"file:///home/alice/hills%20at%20dawn.png","options":{"scaling":3}}})";
        EXPECT_EQ(service.sent, (std::vector<std::string>{"DesktopBackground=" + saved, "DesktopBackgroundDisabled=1"}));
        EXPECT_EQ(shown[0], kPlain);
        EXPECT_EQ(shown[1], kPlain);
        EXPECT_EQ(params.getValue("DesktopBackground", ""), saved);
        EXPECT_EQ(params.getValue("DesktopBackgroundDisabled", ""), "1");

        // Already disabled: nothing more happens.
        service.sent.clear();
        EXPECT_TRUE(desktop->disableWallpaper());
        EXPECT_TRUE(service.sent.empty());
    }

    // The customer's desktop changed meanwhile; the next process puts the plain picture up again, silently.
    shown[0] = shown[1] = DesktopPicture{"file:///tmp/other.png", {}};
    // The flag still reads 1, so start puts the plain picture back on both screens without sending
    // anything.
    auto desktop = start();
    EXPECT_EQ(shown[0], kPlain);
    EXPECT_EQ(shown[1], kPlain);
    EXPECT_TRUE(service.sent.empty());

    // Restoring brings back the saved pictures and sends only the cleared flag; the saved text
    // itself is not sent again.
    EXPECT_TRUE(desktop->restoreWallpaper());
    EXPECT_EQ(shown[0], kLake);
    EXPECT_EQ(shown[1], kHills);
    EXPECT_EQ(service.sent, (std::vector<std::string>{"DesktopBackgroundDisabled=0"}));
    // Not disabled: nothing to restore.
    EXPECT_TRUE(desktop->restoreWallpaper());
    EXPECT_EQ(service.sent.size(), 1u);
}

TEST_F(ClientDesktopTest, ARestoreThatBringsNothingBackFailsAndTheFlagStays)
{
    struct Case {
        const char* name;
        const char* saved;
        std::set<std::uint32_t> broken;
        const char* logged;
    };
    // Empty or unparsable saved text fails at deserialising; a text that parses but names only
    // screen 7 leaves screen 0 without an entry; in the last case both screens refuse, and screen
    // 1's entry without options still parses.
    const std::vector<Case> cases{
        {"nothing saved", "", {}, "Could not deserialize from params: "},
        {"not JSON", "{\"0\":", {}, "Could not deserialize from params: "},
        {"no entry for any screen", R"({"7":{"url":"file:///a.png","options":{}}})", {},
         "Cannot restore background for screen 0: monitor was removed"},
        {"every screen refuses", R"({"0":{"url":"file:///a.png","options":{}},"1":{"url":"file:///b.png"}})", {0, 1},
         "Cannot restore background for screen 1: "},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        params.setValue("DesktopBackground", c.saved, false);
        params.setValue("DesktopBackgroundDisabled", "1", false);
        service.sent.clear();
        log.clear();
        auto desktop = start(c.broken);
        EXPECT_FALSE(desktop->restoreWallpaper());
        // Every failed restore still sends the flag as 1 and leaves the desktop disabled.
        EXPECT_EQ(service.sent, (std::vector<std::string>{"DesktopBackgroundDisabled=1"}));
        EXPECT_TRUE(log.has("ClientDesktop", "warning", c.logged));
        EXPECT_TRUE(desktop->wallpaperDisabled());
    }
}

TEST_F(ClientDesktopTest, ADisableThatChangesNoScreenFails)
{
    // With both screens broken, disable fails: the flag goes out as 0 after the saved text, only
    // an info entry is logged, and screen 0 keeps its picture.
    auto desktop = start({0, 1});
    EXPECT_FALSE(desktop->disableWallpaper());
    ASSERT_EQ(service.sent.size(), 2u);
    EXPECT_EQ(service.sent[1], "DesktopBackgroundDisabled=0");
    EXPECT_TRUE(log.has("ClientDesktop", "info", "Cannot disable background for screen 0: "));
    EXPECT_EQ(shown[0], kLake);
}

TEST_F(ClientDesktopTest, CleanupRestoresAndRecordsTheDesktopAsEnabledSoTheNextStartLeavesItAlone)
{
    {
        auto desktop = start();
        ASSERT_TRUE(desktop->disableWallpaper());
        service.sent.clear();
        // cleanup restores the pictures and records the flag as 0, so the destructor has nothing
        // to send and the next start leaves the desktop as it is.
        desktop->cleanup();
        EXPECT_EQ(shown[0], kLake);
        EXPECT_EQ(service.sent, (std::vector<std::string>{"DesktopBackgroundDisabled=0"}));
        // Destruction after the clean-up has nothing left to do.
    }
    EXPECT_EQ(service.sent.size(), 1u);
    auto desktop = start();
    EXPECT_EQ(shown[0], kLake);
    EXPECT_FALSE(desktop->wallpaperDisabled());
}

TEST(ClientDesktopColours, HexadecimalTextsBothWays)
{
    // Formatting writes '#' and two lowercase hex digits per channel.
    EXPECT_EQ(rc::hexadecimalValue({255, 0, 0}), "#ff0000");
    EXPECT_EQ(rc::hexadecimalValue({0x12, 0xab, 0x0f}), "#12ab0f");
    struct Case {
        const char* text;
        RgbColor color;
    };
    // Parsing, as these cases expect: the '#' is optional and letter case is ignored; short text
    // fills from the blue end, so "#abc" gives {0, 0x0a, 0xbc}; of eight digits only the low six
    // count; text that does not start with hex digits, "##ff0000" included, gives black; digits
    // followed by other characters keep the digits read.
    for (auto const& c : {Case{"#ff0000", {255, 0, 0}}, Case{"00ff00", {0, 255, 0}}, Case{"#0000FF", {0, 0, 255}},
                          Case{"#abc", {0, 0x0a, 0xbc}}, Case{"#12345678", {0x34, 0x56, 0x78}},
                          Case{"#zz", {0, 0, 0}}, Case{"", {0, 0, 0}}, Case{"##ff0000", {0, 0, 0}},
                          Case{"#ff00ffxyz", {255, 0, 255}}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rc::colorFromHexadecimalValue(c.text), c.color);
    }
}

TEST(ScreenBlanker, NeverBlanksOnThisPlatform)
{
    // On this platform both calls report failure.
    auto blanker = rc::IScreenBlanker::create();
    EXPECT_FALSE(blanker->startBlanking());
    EXPECT_FALSE(blanker->stopBlanking());
}

} // namespace
