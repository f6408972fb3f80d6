// The call dialog adapter: what reaches the window for each operation, and
// which events come back.
#include "ui/voip_dialog_adapter.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

using namespace corvale::ui;
using Layout = IVoIpCallDialog::Layout;
using CallStatus = IVoIpCallDialog::CallStatus;
using Event = IVoIpCallDialog::Event;

namespace {

// Records what the adapter sends to the call window. Layouts and statuses go into their own
// integer lists so the tests can compare the converted numbers directly.
struct RecordingWindow final : VoIPWindowControllerProtocol {
    void showWindow() override { calls.push_back("showWindow"); }
    // Kept so a test can fire window events as raw integers, as the window would.
    void setEventHandlerWithHandler(EventHandler h) override { handler = std::move(h); }
    void switchLayoutWithLayout(int layout) override { layouts.push_back(layout); }
    void setCallStatusWithStatus(int status) override { statuses.push_back(status); }
    void setAgentNameWithName(QString const& name) override { calls.push_back("agent " + name.toStdString()); }
    void setTalkingParticipantNameWithName(QString const& name) override
    {
        calls.push_back("talking " + name.toStdString());
    }
    void setMicrophoneMutedWithMuted(bool m) override { calls.push_back(std::string("muted ") + (m ? "1" : "0")); }
    void setMicrophoneEnabledWithEnabled(bool e) override
    {
        calls.push_back(std::string("enabled ") + (e ? "1" : "0"));
    }
    void setAgentMicrophoneMutedWithMuted(bool m) override
    {
        calls.push_back(std::string("agent muted ") + (m ? "1" : "0"));
    }
    void setAutoDecline() override { calls.push_back("autoDecline"); }
    void closeWindow() override { calls.push_back("close"); }
    void setLocalizationWithLoc(std::shared_ptr<LocalizationWrapper>) override { calls.push_back("loc"); }

    std::vector<std::string> calls;
    std::vector<int> layouts;
    std::vector<int> statuses;
    EventHandler handler;
};

} // namespace

TEST(VoIpDialogAdapter, LayoutsAndStatusesOutsideTheirRangesBecomeZero)
{
    auto window = std::make_shared<RecordingWindow>();
    // The loops below send values on both sides of the valid ranges, cast into the enums.
    VoIpDialogAdapter adapter(window);
    for (int layout : {-1, 0, 1, 2, 3, 4, 5, 6, 1000})
        adapter.switchLayout(static_cast<Layout>(layout));
    for (int status : {-1, 0, 1, 2, 3, 4, 5})
        adapter.setCallStatus(static_cast<CallStatus>(status));
    // Layouts 0 to 5 pass through unchanged, while -1, 6 and 1000 become 0. Statuses 0 to 3 pass
    // through, while -1, 4 and 5 become 0.
    EXPECT_EQ(window->layouts, (std::vector<int>{0, 0, 1, 2, 3, 4, 5, 0, 0}));
    EXPECT_EQ(window->statuses, (std::vector<int>{0, 0, 1, 2, 3, 0, 0}));
}

TEST(VoIpDialogAdapter, EventsOutsideOneToFourBecomeWindowClosed)
{
    auto window = std::make_shared<RecordingWindow>();
    VoIpDialogAdapter adapter(window);
    std::vector<std::pair<Event, bool>> events;
    adapter.setEventHandler([&](Event event, bool flag) { events.emplace_back(event, flag); });
    // The adapter has installed its own handler on the window by the time setEventHandler returns.
    ASSERT_TRUE(window->handler);
    // Includes 0, 5, 7 and -1 as values outside one to four, and a true flag on both a valid and
    // an invalid event.
    const std::pair<int, bool> sent[] = {{0, false}, {1, false}, {2, true}, {2, false}, {3, false},
                                         {4, false}, {5, false}, {7, true}, {-1, false}};
    for (auto const& [event, flag] : sent)
        window->handler(event, flag);
    // Events 1 to 4 map to CallAccepted, CallDeclined, MicrophoneMuteToggled and HungUp.
    // Everything else becomes WindowClosed, and the flag always passes through unchanged, as {7,
    // true} turning into {WindowClosed, true} shows.
    const std::vector<std::pair<Event, bool>> expected = {
        {Event::WindowClosed, false}, {Event::CallAccepted, false},          {Event::CallDeclined, true},
        {Event::CallDeclined, false}, {Event::MicrophoneMuteToggled, false}, {Event::HungUp, false},
        {Event::WindowClosed, false}, {Event::WindowClosed, true},           {Event::WindowClosed, false},
    };
    EXPECT_EQ(events, expected);
}

TEST(VoIpDialogAdapter, OperationsReachTheWindow)
{
    auto window = std::make_shared<RecordingWindow>();
    {
        VoIpDialogAdapter adapter(window);
        // Given as UTF-8 bytes. The expected list shows them reaching the window unchanged after
        // the trip through QString.
        adapter.setAgentName("Jos\xc3\xa9");
        adapter.setTalkingParticipantName("Ana");
        adapter.showWindow();
        adapter.setAutoDecline();
        adapter.setAgentMicrophoneMuted(true);
        adapter.setMicrophoneMuted(false);
        adapter.setMicrophoneEnabled(true);
        adapter.close();
        // Two owners while the adapter lives: the test and the adapter.
        EXPECT_EQ(window.use_count(), 2);
    }
    EXPECT_EQ(window.use_count(), 1); // released with the adapter
    const std::vector<std::string> expected = {"agent Jos\xc3\xa9", "talking Ana", "showWindow",
                                               "autoDecline",       "agent muted 1", "muted 0",
                                               "enabled 1",         "close"};
    EXPECT_EQ(window->calls, expected);
}

TEST(VoIpDialogAdapter, WithoutAWindowNothingHappens)
{
    // With a null window, every operation does nothing and no event can come back.
    VoIpDialogAdapter adapter(nullptr);
    bool called = false;
    adapter.setEventHandler([&](Event, bool) { called = true; });
    adapter.showWindow();
    adapter.switchLayout(Layout::IncomingCall);
    adapter.setCallStatus(CallStatus::CallLength);
    adapter.setAgentName("x");
    adapter.setAutoDecline();
    adapter.close();
    EXPECT_FALSE(called);
}

TEST(VoIpDialogAdapter, AnEmptyHandlerIgnoresEvents)
{
    auto window = std::make_shared<RecordingWindow>();
    VoIpDialogAdapter adapter(window);
    // Even when given an empty handler, the adapter installs one on the window, and firing that
    // one does nothing.
    adapter.setEventHandler(nullptr);
    ASSERT_TRUE(window->handler);
    window->handler(1, false); // nothing to call, nothing breaks
}
